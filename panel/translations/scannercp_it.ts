<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Impostazioni del dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Impostazioni del driver</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Elaborazione immagini hardware</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Si è verificato un errore</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Lo scanner è in uso da parte di un'altra applicazione</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Nessuna connessione con il dispositivo</translation>
    </message>
    <message>
        <source>in</source>
        <translation>poll.</translation>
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
        <translation>Selezionare "Lati identici" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Deselezionare "Multi-flusso" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Deselezionare "Eliminazione colore personalizzata" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Deselezionare "Riempi fori del margine" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Rimuovere tutte le aree tranne una nella finestra di anteprima per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Deselezionare "Inizializza il livello del bianco dal documento" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Utilizzare risoluzioni tra 100 e 600 per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Deselezionare "Pulisci bordi" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Deselezionare "Automatico" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Deselezionare "Rimuovi sfondo" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Deselezionare "Uniforma sfondo" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Deselezionare "Ritaglia all'originale" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Deselezionare "Raddrizza immagine" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Deselezionare "Ruota immagine" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Deselezionare "Salta originali vuoti" per attivare questa opzione</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Deselezionare "Capovolgi retro" per attivare questa opzione</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Questa opzione non è disponibile con le impostazioni correnti</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Oppure deselezionare "Dividi documento lungo" per attivare questa opzione.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Oppure ridurre la risoluzione e/o la lunghezza della pagina per attivare questa opzione.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Deselezionare "Riempi fori del margine" o aumentare la risoluzione per attivare questa opzione</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Oppure aprire il file della guida TWAIN per ulteriori informazioni.</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "Replaced" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "Cleaned" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option cannot be adjusted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option is always turned on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option is always turned off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option cannot be changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>inches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "%1" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deselect "Long document" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect when more than one item is being fed through at a single time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deselect "Split long document" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decrease the resolution and/or the page length to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option is not available when the page length exceeds 14 inches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect when an item being scanned has a corner folded down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Straighten image" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input the length of the folded corner area</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Detect folded corners" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the value in the "Document size" custom field is less than the actual document length,&lt;br/&gt; the scanned page will be split across multiple images.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Long document" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input the physical document length</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Split long document" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slow the exit rollers to help keep short items in the output tray</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deselect "Control sheet" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deselect "File separation" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a patch code action to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adjust the midpoint gray level for deciding what is black and what is white on the patch code sheet.&lt;br/&gt;Lower this value if your patch code appears on a darker background. Raise this value if your patch code appears on a lighter background.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatically adjust the overall lightness or darkness of the image.&lt;br/&gt;Turning this feature on will disable custom brightness, contrast, gamma correction, white level, and black level.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Black &amp; White" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clean up the edges of straight lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the number of pixels to be removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the color of the pixels to be removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Smooth lines" to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select "Black &amp; White" and a threshold with dithering option in the Bit depth reduction list to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adjust the overall lightness or darkness of the document's text region</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the action to perform when a control sheet is detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the action to perform when a file separation sheet is detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the action to perform when a patch code is detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the expected orientation of the patch code relative to the feed direction of the scanned item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the direction to read the detected patch code, relative to left or top edge of the scanned item.&lt;br/&gt;Which edge depends on the selected patch code orientation.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Questa opzione può essere modificata solo se le finestre delle proprietà dello scanner vengono aperte dal Pannello di controllo di Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Per modificare questa impostazione sono necessari privilegi di amministratore.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner memory:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scans since rollers were last:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cleaned:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replaced:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Launch Oradel User Utility</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Sleep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Wake</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check the scanner’s firmware version against the version included with the scanner driver.&lt;br/&gt;When the scanner is connected to the computer and this option is selected, or when a different scanner of the same model is connected, a notification will show in indicating that the firmware version is out of date.&lt;br/&gt;Deselect this option to stop being notified of the different version if you do not want to update the firmware.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset the total number of pages scanned back to 0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need administrative privileges to adjust this value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the Oradel User Utility to adjust the maintenance reminder thresholds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install the Oradel User Utility to enable this option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Questa opzione può essere modificata solo se le finestre delle proprietà dello scanner vengono aperte dal Pannello di controllo di Windows</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Per modificare questa impostazione sono necessari privilegi di amministratore.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Pannello di configurazione dello scanner</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Selezionare per attivare questa opzione nell'elaborazione immagini hardware</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Rilevamento automatico del colore</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Riduzione della profondità di bit</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Eliminazione colore</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Ritaglia all'originale &amp;&amp; Raddrizza immagine</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Rimuovi macchie</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Enfasi immagine</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Rimuovi sfondo</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Ruota immagine &amp;&amp; Capovolgi retro</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Salta originali vuoti</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Uniforma sfondo</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleDocPanel</name>
    <message>
        <source>Scanner Doc Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Detect double feeds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S&amp;ensitivity:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect &amp;folded corners</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Length:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>inches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Reduce exit speed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Document handling:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delicate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Split long document</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum length:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Patch code:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect and include</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detect and exclude</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Se&amp;arch direction:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>T&amp;hreshold:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Control sheet:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File separation:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop and include</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop and exclude</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleImagePanel</name>
    <message>
        <source>Scanner Image Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Automatically adjust brightness and contrast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Smooth lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pixel type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Black</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>White</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Black &amp; white</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pattern:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 dot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 dots</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text brightness:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_img_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
