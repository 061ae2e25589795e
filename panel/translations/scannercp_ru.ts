<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Параметры устройства</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Параметры драйвера</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Аппаратная обработка изображений</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Произошла ошибка</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Сканер используется другим приложением</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Нет связи с устройством</translation>
    </message>
    <message>
        <source>in</source>
        <translation>дюйм</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>см</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>мм</translation>
    </message>
    <message>
        <source>px</source>
        <translation>пикс.</translation>
    </message>
    <message>
        <source>Select "Sides identical" to enable this option</source>
        <translation>Выберите «Одинаковые стороны», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Снимите флажок «Несколько потоков», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Снимите флажок «Пользовательское удаление цвета», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Снимите флажок «Заполнять отверстия на полях», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Удалите все области, кроме одной, в окне предварительного просмотра, чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Снимите флажок «Определять уровень белого по документу», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Используйте разрешение от 100 до 600, чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Снимите флажок «Очищать края», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Снимите флажок «Автоматически», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Снимите флажок «Удалять фон», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Снимите флажок «Сглаживать фон», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Снимите флажок «Обрезать по оригиналу», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Снимите флажок «Выравнивать изображение», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Снимите флажок «Поворачивать изображение», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Снимите флажок «Пропускать пустые оригиналы», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Снимите флажок «Переворачивать оборотную сторону», чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Этот параметр недоступен при текущих настройках</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Или снимите флажок «Разделять длинный документ», чтобы включить этот параметр.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Или уменьшите разрешение и/или длину страницы, чтобы включить этот параметр.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Снимите флажок «Заполнять отверстия на полях» или увеличьте разрешение, чтобы включить этот параметр</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Или откройте файл справки TWAIN для получения дополнительных сведений.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Этот параметр можно изменить, только если окна свойств сканера открыты из панели управления Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Для изменения этого параметра требуются права администратора.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Этот параметр можно изменить, только если окна свойств сканера открыты из панели управления Windows</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Для изменения этого параметра требуются права администратора.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Панель настройки сканера</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Выберите, чтобы включить этот параметр в аппаратной обработке изображений</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Автоматическое определение цвета</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Уменьшение глубины цвета</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Удаление цвета</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Обрезать по оригиналу &amp;&amp; Выравнивать изображение</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Удаление пятен</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Усиление изображения</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Удалять фон</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Поворачивать изображение &amp;&amp; Переворачивать оборот</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Пропускать пустые оригиналы</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Сглаживать фон</translation>
    </message>
</context>
</TS>
