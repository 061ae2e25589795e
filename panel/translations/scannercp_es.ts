<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Configuración del dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configuración del controlador</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Procesamiento de imagen por hardware</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Se ha producido un error</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Otra aplicación está utilizando el escáner</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>No hay conexión con el dispositivo</translation>
    </message>
    <message>
        <source>in</source>
        <translation>pulg.</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>px</source>
        <translation>px</translation>
    </message>
    <message>
        <source>Select "Sides identical" to enable this option</source>
        <translation>Seleccione "Caras idénticas" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Desactive "Multisecuencia" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Desactive "Eliminación de color personalizada" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Desactive "Rellenar orificios del margen" para activar esta opción</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Elimine todas las regiones menos una en la ventana de vista previa para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Desactive "Inicializar el nivel de blanco desde el documento" para activar esta opción</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Utilice resoluciones entre 100 y 600 para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Desactive "Limpiar bordes" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Desactive "Automático" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Desactive "Eliminar fondo" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Desactive "Suavizar fondo" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Desactive "Recortar al original" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Desactive "Enderezar imagen" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Desactive "Girar imagen" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Desactive "Omitir originales en blanco" para activar esta opción</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Desactive "Voltear cara posterior" para activar esta opción</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Esta opción no está disponible con la configuración actual</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. O desactive "Dividir documento largo" para activar esta opción.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. O reduzca la resolución o la longitud de la página para activar esta opción.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Desactive "Rellenar orificios del margen" o aumente la resolución para activar esta opción</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;O abra el archivo de ayuda de TWAIN para obtener más información.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opción solo se puede cambiar si las ventanas de propiedades del escáner se abren desde el Panel de control de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Necesita privilegios de administrador para cambiar esta configuración.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Esta opción solo se puede cambiar si las ventanas de propiedades del escáner se abren desde el Panel de control de Windows</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Necesita privilegios de administrador para cambiar esta configuración.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Panel de configuración del escáner</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Seleccione para activar esta opción en el procesamiento de imagen por hardware</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Detección automática del color</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Reducción de profundidad de bits</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Eliminación de color</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Recortar al original &amp;&amp; Enderezar imagen</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Eliminar motas</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Realce de imagen</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Eliminar fondo</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Girar imagen &amp;&amp; Voltear cara posterior</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Omitir originales en blanco</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Suavizar fondo</translation>
    </message>
</context>
</TS>
