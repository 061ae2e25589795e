<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Aygıt ayarları</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Sürücü ayarları</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Donanım görüntü işleme</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Hata oluştu</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Tarayıcı başka bir uygulama tarafından kullanılıyor</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aygıtla bağlantı yok</translation>
    </message>
    <message>
        <source>in</source>
        <translation>inç</translation>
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
        <translation>piksel</translation>
    </message>
    <message>
        <source>Select "Sides identical" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Taraflar aynı" seçeneğini seçin</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Çoklu akış" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Özel renk ayıklama" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Kenar deliklerini doldur" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için Önizleme penceresinde biri dışındaki tüm bölgeleri kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Beyaz seviyesini belgeden başlat" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için 100 ile 600 arasında çözünürlük kullanın</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Kenarları temizle" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Otomatik" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Arka planı kaldır" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Arka planı yumuşat" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Orijinale kırp" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Görüntüyü düzelt" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Görüntüyü döndür" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Boş orijinalleri atla" seçimini kaldırın</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Arka yüzü çevir" seçimini kaldırın</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Bu seçenek geçerli ayarlarla kullanılamaz</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Veya bu seçeneği etkinleştirmek için "Uzun belgeyi böl" seçimini kaldırın.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Veya bu seçeneği etkinleştirmek için çözünürlüğü ve/veya sayfa uzunluğunu azaltın.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Bu seçeneği etkinleştirmek için "Kenar deliklerini doldur" seçimini kaldırın veya çözünürlüğü artırın</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Veya ek bilgi için TWAIN yardım dosyasını açın.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Bu seçenek yalnızca tarayıcı özellikleri pencereleri Windows Denetim Masası'ndan açıldığında değiştirilebilir.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Bu ayarı değiştirmek için yönetici ayrıcalıklarına ihtiyacınız var.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Bu seçenek yalnızca tarayıcı özellikleri pencereleri Windows Denetim Masası'ndan açıldığında değiştirilebilir</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Bu ayarı değiştirmek için yönetici ayrıcalıklarına ihtiyacınız var.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Tarayıcı yapılandırma paneli</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Bu seçeneği donanım görüntü işlemede etkinleştirmek için seçin</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Otomatik renk algılama</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Bit derinliği azaltma</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Renk ayıklama</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Orijinale kırp &amp;&amp; Görüntüyü düzelt</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Benek giderme</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Görüntü vurgulama</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Arka planı kaldır</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Görüntüyü döndür &amp;&amp; Arka yüzü çevir</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Boş orijinalleri atla</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Arka planı yumuşat</translation>
    </message>
</context>
</TS>
