<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Device settings</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Driver settings</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>HW IP</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Error Occurred</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>The scanner is in use by another application</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>No connection with device</translation>
    </message>
    <message>
        <source>in</source>
        <translation>in</translation>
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
        <translation>Select "Sides identical" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Deselect "Multi-stream" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Deselect "Custom color dropout" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Deselect "Fill margin holes" to enable this option</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Remove all but one region in the Preview window to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Deselect "Initialize white level from document" to enable this option</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Use resolutions between 100 and 600 to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Deselect "Clean up edges" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Deselect "Automatic" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Deselect "Remove background" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Deselect "Smooth background" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Deselect "Crop to original" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Deselect "Straighten image" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Deselect "Rotate image" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Deselect "Skip blank originals" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Deselect "Flip back side" to enable this option</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>This option is not available with the current settings</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Or deselect "Split long document" to enable this option.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Or decrease the resolution and/or the page length to enable this option.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Deselect "Fill margin holes" or increase the resolution to enable this option</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Or launch the TWAIN help file for additional information.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>You need administrative privileges to change this setting.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>You need administrative privileges to change this setting.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Scanner Config Panel</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Select to enable this option in hardware image processing</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Automatic color detection</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Bit depth reduction</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Color dropout</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Crop to original &amp;&amp; Straighten image</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Despeckle</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Image emphasis</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Remove background</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Rotate image &amp;&amp; Flip back side</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Skip blank originals</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Smooth background</translation>
    </message>
</context>
</TS>
