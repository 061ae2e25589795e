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
    <message>
        <source>Set scanner to low power now</source>
        <translation>Set scanner to low power now</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Wake scanner from low power now</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>The rollers need to be replaced</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "Replaced" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>After you have replaced the rollers, click the reset button next to the "Replaced" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>The rollers need to be cleaned</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "Cleaned" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>After you have cleaned the rollers, click the reset button next to the "Cleaned" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</translation>
    </message>
    <message>
        <source>This option cannot be adjusted</source>
        <translation>This option cannot be adjusted</translation>
    </message>
    <message>
        <source>This option is always turned on</source>
        <translation>This option is always turned on</translation>
    </message>
    <message>
        <source>This option is always turned off</source>
        <translation>This option is always turned off</translation>
    </message>
    <message>
        <source>This option cannot be changed</source>
        <translation>This option cannot be changed</translation>
    </message>
    <message>
        <source>inches</source>
        <translation>inches</translation>
    </message>
    <message>
        <source>Select "%1" to enable this option</source>
        <translation>Select "%1" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "Long document" to enable this option</source>
        <translation>Deselect "Long document" to enable this option</translation>
    </message>
    <message>
        <source>Detect when more than one item is being fed through at a single time</source>
        <translation>Detect when more than one item is being fed through at a single time</translation>
    </message>
    <message>
        <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
        <translation>Fine-tune the sensitivity level for the double-feed sensor(s)</translation>
    </message>
    <message>
        <source>Deselect "Split long document" to enable this option</source>
        <translation>Deselect "Split long document" to enable this option</translation>
    </message>
    <message>
        <source>Decrease the resolution and/or the page length to enable this option</source>
        <translation>Decrease the resolution and/or the page length to enable this option</translation>
    </message>
    <message>
        <source>This option is not available when the page length exceeds 14 inches</source>
        <translation>This option is not available when the page length exceeds 14 inches</translation>
    </message>
    <message>
        <source>Detect when an item being scanned has a corner folded down</source>
        <translation>Detect when an item being scanned has a corner folded down</translation>
    </message>
    <message>
        <source>Select "Straighten image" to enable this option</source>
        <translation>Select "Straighten image" to enable this option</translation>
    </message>
    <message>
        <source>Input the length of the folded corner area</source>
        <translation>Input the length of the folded corner area</translation>
    </message>
    <message>
        <source>Select "Detect folded corners" to enable this option</source>
        <translation>Select "Detect folded corners" to enable this option</translation>
    </message>
    <message>
        <source>If the value in the "Document size" custom field is less than the actual document length,&lt;br/&gt; the scanned page will be split across multiple images.</source>
        <translation>If the value in the "Document size" custom field is less than the actual document length,&lt;br/&gt; the scanned page will be split across multiple images.</translation>
    </message>
    <message>
        <source>Select "Long document" to enable this option</source>
        <translation>Select "Long document" to enable this option</translation>
    </message>
    <message>
        <source>Input the physical document length</source>
        <translation>Input the physical document length</translation>
    </message>
    <message>
        <source>Select "Split long document" to enable this option</source>
        <translation>Select "Split long document" to enable this option</translation>
    </message>
    <message>
        <source>Slow the exit rollers to help keep short items in the output tray</source>
        <translation>Slow the exit rollers to help keep short items in the output tray</translation>
    </message>
    <message>
        <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
        <translation>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</translation>
    </message>
    <message>
        <source>Deselect "Control sheet" to enable this option</source>
        <translation>Deselect "Control sheet" to enable this option</translation>
    </message>
    <message>
        <source>Deselect "File separation" to enable this option</source>
        <translation>Deselect "File separation" to enable this option</translation>
    </message>
    <message>
        <source>Select a patch code action to enable this option</source>
        <translation>Select a patch code action to enable this option</translation>
    </message>
    <message>
        <source>Adjust the midpoint gray level for deciding what is black and what is white on the patch code sheet.&lt;br/&gt;Lower this value if your patch code appears on a darker background. Raise this value if your patch code appears on a lighter background.</source>
        <translation>Adjust the midpoint gray level for deciding what is black and what is white on the patch code sheet.&lt;br/&gt;Lower this value if your patch code appears on a darker background. Raise this value if your patch code appears on a lighter background.</translation>
    </message>
    <message>
        <source>Automatically adjust the overall lightness or darkness of the image.&lt;br/&gt;Turning this feature on will disable custom brightness, contrast, gamma correction, white level, and black level.</source>
        <translation>Automatically adjust the overall lightness or darkness of the image.&lt;br/&gt;Turning this feature on will disable custom brightness, contrast, gamma correction, white level, and black level.</translation>
    </message>
    <message>
        <source>Select "Black &amp; White" to enable this option</source>
        <translation>Select "Black &amp; White" to enable this option</translation>
    </message>
    <message>
        <source>Clean up the edges of straight lines</source>
        <translation>Clean up the edges of straight lines</translation>
    </message>
    <message>
        <source>Select the number of pixels to be removed</source>
        <translation>Select the number of pixels to be removed</translation>
    </message>
    <message>
        <source>Select the color of the pixels to be removed</source>
        <translation>Select the color of the pixels to be removed</translation>
    </message>
    <message>
        <source>Select "Smooth lines" to enable this option</source>
        <translation>Select "Smooth lines" to enable this option</translation>
    </message>
    <message>
        <source>Select "Black &amp; White" and a threshold with dithering option in the Bit depth reduction list to enable this option</source>
        <translation>Select "Black &amp; White" and a threshold with dithering option in the Bit depth reduction list to enable this option</translation>
    </message>
    <message>
        <source>Adjust the overall lightness or darkness of the document's text region</source>
        <translation>Adjust the overall lightness or darkness of the document's text region</translation>
    </message>
    <message>
        <source>Select the action to perform when a control sheet is detected</source>
        <translation>Select the action to perform when a control sheet is detected</translation>
    </message>
    <message>
        <source>Select the action to perform when a file separation sheet is detected</source>
        <translation>Select the action to perform when a file separation sheet is detected</translation>
    </message>
    <message>
        <source>Select the action to perform when a patch code is detected</source>
        <translation>Select the action to perform when a patch code is detected</translation>
    </message>
    <message>
        <source>Select the expected orientation of the patch code relative to the feed direction of the scanned item</source>
        <translation>Select the expected orientation of the patch code relative to the feed direction of the scanned item</translation>
    </message>
    <message>
        <source>Select the direction to read the detected patch code, relative to left or top edge of the scanned item.&lt;br/&gt;Which edge depends on the selected patch code orientation.</source>
        <translation>Select the direction to read the detected patch code, relative to left or top edge of the scanned item.&lt;br/&gt;Which edge depends on the selected patch code orientation.</translation>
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
    <message>
        <source>Scanner Config Panel</source>
        <translation>Scanner Config Panel</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Firmware version:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Driver version:</translation>
    </message>
    <message>
        <source>Scanner memory:</source>
        <translation>Scanner memory:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Total number of pages scanned:</translation>
    </message>
    <message>
        <source>Scans since rollers were last:</source>
        <translation>Scans since rollers were last:</translation>
    </message>
    <message>
        <source>Cleaned:</source>
        <translation>Cleaned:</translation>
    </message>
    <message>
        <source>Replaced:</source>
        <translation>Replaced:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Show maintenance reminders</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Check for &amp;firmware update</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>&amp;Launch Oradel User Utility</source>
        <translation>&amp;Launch Oradel User Utility</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Power settings</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Sleep mode:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minute(s)</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Power off:</translation>
    </message>
    <message>
        <source>&amp;Sleep</source>
        <translation>&amp;Sleep</translation>
    </message>
    <message>
        <source>&amp;Wake</source>
        <translation>&amp;Wake</translation>
    </message>
    <message>
        <source>Check the scanner’s firmware version against the version included with the scanner driver.&lt;br/&gt;When the scanner is connected to the computer and this option is selected, or when a different scanner of the same model is connected, a notification will show in indicating that the firmware version is out of date.&lt;br/&gt;Deselect this option to stop being notified of the different version if you do not want to update the firmware.</source>
        <translation>Check the scanner’s firmware version against the version included with the scanner driver.&lt;br/&gt;When the scanner is connected to the computer and this option is selected, or when a different scanner of the same model is connected, a notification will show in indicating that the firmware version is out of date.&lt;br/&gt;Deselect this option to stop being notified of the different version if you do not want to update the firmware.</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>If the scanner's firmware version is out of date, click this button to update the scanner</translation>
    </message>
    <message>
        <source>Reset the total number of pages scanned back to 0</source>
        <translation>Reset the total number of pages scanned back to 0</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Reset the scan count back to 0 after the rollers have been cleaned</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Reset the scan count back to 0 after the rollers have been replaced</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Display a notification when it is time to clean or replace the rollers</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>You need administrative privileges to reset this counter</translation>
    </message>
    <message>
        <source>You need administrative privileges to adjust this value</source>
        <translation>You need administrative privileges to adjust this value</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>You need administrative privileges to update scanner firmware</translation>
    </message>
    <message>
        <source>Open the Oradel User Utility to adjust the maintenance reminder thresholds</source>
        <translation>Open the Oradel User Utility to adjust the maintenance reminder thresholds</translation>
    </message>
    <message>
        <source>Install the Oradel User Utility to enable this option</source>
        <translation>Install the Oradel User Utility to enable this option</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Input the number of minutes you want the scanner to wait before it goes into sleep mode</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Save any changes in the sleep mode field</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Reset to the default sleep mode timeout</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Input the number of minutes you want the scanner to wait before it turns itself off</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Save any changes in the power off field</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Reset to the default power off timeout</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>This value cannot be adjusted</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>This value cannot be set</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>This value cannot be reset</translation>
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
<context>
    <name>RPScannerQTModuleDocPanel</name>
    <message>
        <source>Scanner Doc Panel</source>
        <translation>Scanner Doc Panel</translation>
    </message>
    <message>
        <source>&amp;Detect double feeds</source>
        <translation>&amp;Detect double feeds</translation>
    </message>
    <message>
        <source>S&amp;ensitivity:</source>
        <translation>S&amp;ensitivity:</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>High</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Detect &amp;folded corners</source>
        <translation>Detect &amp;folded corners</translation>
    </message>
    <message>
        <source>Length:</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>inches</source>
        <translation>inches</translation>
    </message>
    <message>
        <source>&amp;Reduce exit speed</source>
        <translation>&amp;Reduce exit speed</translation>
    </message>
    <message>
        <source>&amp;Document handling:</source>
        <translation>&amp;Document handling:</translation>
    </message>
    <message>
        <source>Delicate</source>
        <translation>Delicate</translation>
    </message>
    <message>
        <source>&amp;Split long document</source>
        <translation>&amp;Split long document</translation>
    </message>
    <message>
        <source>Maximum length:</source>
        <translation>Maximum length:</translation>
    </message>
    <message>
        <source>&amp;Patch code:</source>
        <translation>&amp;Patch code:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Detect and include</source>
        <translation>Detect and include</translation>
    </message>
    <message>
        <source>Detect and exclude</source>
        <translation>Detect and exclude</translation>
    </message>
    <message>
        <source>Se&amp;arch direction:</source>
        <translation>Se&amp;arch direction:</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>Horizontal</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>Vertical</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation>Reverse</translation>
    </message>
    <message>
        <source>T&amp;hreshold:</source>
        <translation>T&amp;hreshold:</translation>
    </message>
    <message>
        <source>&amp;Control sheet:</source>
        <translation>&amp;Control sheet:</translation>
    </message>
    <message>
        <source>&amp;File separation:</source>
        <translation>&amp;File separation:</translation>
    </message>
    <message>
        <source>Stop and include</source>
        <translation>Stop and include</translation>
    </message>
    <message>
        <source>Stop and exclude</source>
        <translation>Stop and exclude</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleImagePanel</name>
    <message>
        <source>Scanner Image Panel</source>
        <translation>Scanner Image Panel</translation>
    </message>
    <message>
        <source>&amp;Automatically adjust brightness and contrast</source>
        <translation>&amp;Automatically adjust brightness and contrast</translation>
    </message>
    <message>
        <source>&amp;Smooth lines</source>
        <translation>&amp;Smooth lines</translation>
    </message>
    <message>
        <source>Pixel type:</source>
        <translation>Pixel type:</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Black</translation>
    </message>
    <message>
        <source>White</source>
        <translation>White</translation>
    </message>
    <message>
        <source>Black &amp; white</source>
        <translation>Black &amp; white</translation>
    </message>
    <message>
        <source>Pattern:</source>
        <translation>Pattern:</translation>
    </message>
    <message>
        <source>1 dot</source>
        <translation>1 dot</translation>
    </message>
    <message>
        <source>2 dots</source>
        <translation>2 dots</translation>
    </message>
    <message>
        <source>Text brightness:</source>
        <translation>Text brightness:</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_img_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_img_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>
