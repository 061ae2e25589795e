<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Geräteeinstellungen</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Treibereinstellungen</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Hardware-Bildverarbeitung</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Fehler aufgetreten</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Der Scanner wird von einer anderen Anwendung verwendet</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Keine Verbindung zum Gerät</translation>
    </message>
    <message>
        <source>in</source>
        <translation>Zoll</translation>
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
        <translation>Px</translation>
    </message>
    <message>
        <source>Select "Sides identical" to enable this option</source>
        <translation>Wählen Sie „Seiten identisch“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Deaktivieren Sie „Multi-Stream“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Deaktivieren Sie „Benutzerdefinierte Farbfilterung“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Deaktivieren Sie „Randlöcher füllen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Entfernen Sie im Vorschaufenster alle Bereiche bis auf einen, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Deaktivieren Sie „Weißwert aus Dokument ermitteln“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Verwenden Sie Auflösungen zwischen 100 und 600, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Deaktivieren Sie „Ränder bereinigen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Deaktivieren Sie „Automatisch“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Deaktivieren Sie „Hintergrund entfernen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Deaktivieren Sie „Hintergrund glätten“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Deaktivieren Sie „Auf Original zuschneiden“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Deaktivieren Sie „Bild begradigen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Deaktivieren Sie „Bild drehen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Deaktivieren Sie „Leere Vorlagen überspringen“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Deaktivieren Sie „Rückseite spiegeln“, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Diese Option ist mit den aktuellen Einstellungen nicht verfügbar</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Oder deaktivieren Sie „Langes Dokument teilen“, um diese Option zu aktivieren.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Oder verringern Sie die Auflösung und/oder die Seitenlänge, um diese Option zu aktivieren.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Deaktivieren Sie „Randlöcher füllen“ oder erhöhen Sie die Auflösung, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Oder öffnen Sie die TWAIN-Hilfedatei, um weitere Informationen zu erhalten.</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Den Scanner jetzt in den Energiesparmodus versetzen</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Den Scanner jetzt aus dem Energiesparmodus wecken</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>Die Rollen müssen ersetzt werden</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "Replaced" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Klicken Sie nach dem Ersetzen der Rollen auf die Schaltfläche neben dem Zähler "ersetzt wurden", um den Scanzähler der Rollen auf 0 zurückzusetzen. Danach erscheint diese Meldung nicht mehr.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>Die Rollen müssen gereinigt werden</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "Cleaned" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Klicken Sie nach dem Reinigen der Rollen auf die Schaltfläche neben dem Zähler "gereinigt wurden", um den Scanzähler der Rollen auf 0 zurückzusetzen. Danach erscheint diese Meldung nicht mehr.</translation>
    </message>
    <message>
        <source>This option cannot be adjusted</source>
        <translation>Diese Option kann nicht eingestellt werden</translation>
    </message>
    <message>
        <source>This option is always turned on</source>
        <translation>Diese Option ist immer eingeschaltet</translation>
    </message>
    <message>
        <source>This option is always turned off</source>
        <translation>Diese Option ist immer ausgeschaltet</translation>
    </message>
    <message>
        <source>This option cannot be changed</source>
        <translation>Diese Option kann nicht geändert werden</translation>
    </message>
    <message>
        <source>inches</source>
        <translation>Zoll</translation>
    </message>
    <message>
        <source>Select "%1" to enable this option</source>
        <translation>Wählen Sie "%1", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "Long document" to enable this option</source>
        <translation>Heben Sie "Langes Dokument" auf, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Detect when more than one item is being fed through at a single time</source>
        <translation>Erkennen, wenn mehr als ein Blatt gleichzeitig eingezogen wird</translation>
    </message>
    <message>
        <source>Fine-tune the sensitivity level for the double-feed sensor(s)</source>
        <translation>Die Empfindlichkeit der Doppeleinzugssensoren fein einstellen</translation>
    </message>
    <message>
        <source>Deselect "Split long document" to enable this option</source>
        <translation>Heben Sie "Langes Dokument teilen" auf, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Decrease the resolution and/or the page length to enable this option</source>
        <translation>Verringern Sie die Auflösung oder die Seitenlänge, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>This option is not available when the page length exceeds 14 inches</source>
        <translation>Diese Option ist bei Seiten über 14 Zoll Länge nicht verfügbar</translation>
    </message>
    <message>
        <source>Detect when an item being scanned has a corner folded down</source>
        <translation>Erkennen, wenn ein Blatt eine umgeknickte Ecke hat</translation>
    </message>
    <message>
        <source>Select "Straighten image" to enable this option</source>
        <translation>Wählen Sie "Bild begradigen", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Input the length of the folded corner area</source>
        <translation>Die Länge der umgeknickten Ecke eingeben</translation>
    </message>
    <message>
        <source>Select "Detect folded corners" to enable this option</source>
        <translation>Wählen Sie "Umgeknickte Ecken erkennen", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>If the value in the "Document size" custom field is less than the actual document length,&lt;br/&gt; the scanned page will be split across multiple images.</source>
        <translation>Ist der Wert im Feld "Dokumentgröße" kleiner als die Länge des Dokuments,&lt;br/&gt; wird die gescannte Seite auf mehrere Bilder verteilt.</translation>
    </message>
    <message>
        <source>Select "Long document" to enable this option</source>
        <translation>Wählen Sie "Langes Dokument", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Input the physical document length</source>
        <translation>Die Länge des Dokuments eingeben</translation>
    </message>
    <message>
        <source>Select "Split long document" to enable this option</source>
        <translation>Wählen Sie "Langes Dokument teilen", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Slow the exit rollers to help keep short items in the output tray</source>
        <translation>Die Auswurfrollen verlangsamen, damit kurze Blätter in der Ablage bleiben</translation>
    </message>
    <message>
        <source>Select the document type.&lt;br/&gt;"Delicate" will reduce the document feeder speed to protect fragile documents.</source>
        <translation>Wählen Sie die Dokumentart.&lt;br/&gt;"Empfindlich" verringert die Einzugsgeschwindigkeit, um empfindliche Dokumente zu schonen.</translation>
    </message>
    <message>
        <source>Deselect "Control sheet" to enable this option</source>
        <translation>Heben Sie "Steuerblatt" auf, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Deselect "File separation" to enable this option</source>
        <translation>Heben Sie "Dateitrennung" auf, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Select a patch code action to enable this option</source>
        <translation>Wählen Sie eine Patchcode-Aktion, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Adjust the midpoint gray level for deciding what is black and what is white on the patch code sheet.&lt;br/&gt;Lower this value if your patch code appears on a darker background. Raise this value if your patch code appears on a lighter background.</source>
        <translation>Den mittleren Grauwert einstellen, der auf dem Patchcode-Blatt Schwarz von Weiß trennt.&lt;br/&gt;Verringern Sie ihn bei dunklerem Hintergrund, erhöhen Sie ihn bei hellerem Hintergrund.</translation>
    </message>
    <message>
        <source>Automatically adjust the overall lightness or darkness of the image.&lt;br/&gt;Turning this feature on will disable custom brightness, contrast, gamma correction, white level, and black level.</source>
        <translation>Die Helligkeit des Bildes automatisch einstellen.&lt;br/&gt;Eingeschaltet sind eigene Werte für Helligkeit, Kontrast, Gammakorrektur, Weiß- und Schwarzwert gesperrt.</translation>
    </message>
    <message>
        <source>Select "Black &amp; White" to enable this option</source>
        <translation>Wählen Sie "Schwarzweiß", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Clean up the edges of straight lines</source>
        <translation>Die Kanten gerader Linien glätten</translation>
    </message>
    <message>
        <source>Select the number of pixels to be removed</source>
        <translation>Die Zahl der zu entfernenden Pixel wählen</translation>
    </message>
    <message>
        <source>Select the color of the pixels to be removed</source>
        <translation>Die Farbe der zu entfernenden Pixel wählen</translation>
    </message>
    <message>
        <source>Select "Smooth lines" to enable this option</source>
        <translation>Wählen Sie "Linien glätten", um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Select "Black &amp; White" and a threshold with dithering option in the Bit depth reduction list to enable this option</source>
        <translation>Wählen Sie "Schwarzweiß" und in der Liste der Bittiefenreduktion einen Schwellwert mit Rasterung, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Adjust the overall lightness or darkness of the document's text region</source>
        <translation>Die Helligkeit des Textbereichs einstellen</translation>
    </message>
    <message>
        <source>Select the action to perform when a control sheet is detected</source>
        <translation>Die Aktion wählen, wenn ein Steuerblatt erkannt wird</translation>
    </message>
    <message>
        <source>Select the action to perform when a file separation sheet is detected</source>
        <translation>Die Aktion wählen, wenn ein Trennblatt erkannt wird</translation>
    </message>
    <message>
        <source>Select the action to perform when a patch code is detected</source>
        <translation>Die Aktion wählen, wenn ein Patchcode erkannt wird</translation>
    </message>
    <message>
        <source>Select the expected orientation of the patch code relative to the feed direction of the scanned item</source>
        <translation>Die erwartete Ausrichtung des Patchcodes zur Einzugsrichtung wählen</translation>
    </message>
    <message>
        <source>Select the direction to read the detected patch code, relative to left or top edge of the scanned item.&lt;br/&gt;Which edge depends on the selected patch code orientation.</source>
        <translation>Die Leserichtung des Patchcodes bezogen auf den linken oder oberen Rand wählen.&lt;br/&gt;Welcher Rand gilt, hängt von der gewählten Ausrichtung ab.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Windows-Systemsteuerung geöffnet werden.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Zum Ändern dieser Einstellung sind Administratorrechte erforderlich.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Scanner-Konfiguration</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Firmware-Version:</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Seriennummer:</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>LLD-Version:</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Treiberversion:</translation>
    </message>
    <message>
        <source>Scanner memory:</source>
        <translation>Scannerspeicher:</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Gesamtzahl gescannter Seiten:</translation>
    </message>
    <message>
        <source>Scans since rollers were last:</source>
        <translation>Scans seit die Rollen zuletzt:</translation>
    </message>
    <message>
        <source>Cleaned:</source>
        <translation>gereinigt wurden:</translation>
    </message>
    <message>
        <source>Replaced:</source>
        <translation>ersetzt wurden:</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Wartungserinnerungen anzeigen</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Auf &amp;Firmware-Aktualisierung prüfen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>&amp;Launch Oradel User Utility</source>
        <translation>Oradel User Utility &amp;starten</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Energieeinstellungen</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>&amp;Ruhemodus:</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> Minute(n)</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Ausschalten:</translation>
    </message>
    <message>
        <source>&amp;Sleep</source>
        <translation>&amp;Ruhemodus</translation>
    </message>
    <message>
        <source>&amp;Wake</source>
        <translation>&amp;Aufwecken</translation>
    </message>
    <message>
        <source>Check the scanner’s firmware version against the version included with the scanner driver.&lt;br/&gt;When the scanner is connected to the computer and this option is selected, or when a different scanner of the same model is connected, a notification will show in indicating that the firmware version is out of date.&lt;br/&gt;Deselect this option to stop being notified of the different version if you do not want to update the firmware.</source>
        <translation>Die Firmware-Version des Scanners mit der Version vergleichen, die dem Scannertreiber beiliegt.&lt;br/&gt;Ist diese Option gewählt und wird der Scanner oder ein anderer Scanner desselben Modells angeschlossen, erscheint ein Hinweis, dass die Firmware veraltet ist.&lt;br/&gt;Heben Sie die Auswahl auf, wenn Sie die Firmware nicht aktualisieren und nicht mehr darauf hingewiesen werden möchten.</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Ist die Firmware des Scanners veraltet, klicken Sie hier, um den Scanner zu aktualisieren</translation>
    </message>
    <message>
        <source>Reset the total number of pages scanned back to 0</source>
        <translation>Die Gesamtzahl gescannter Seiten auf 0 zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Den Scanzähler nach dem Reinigen der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Den Scanzähler nach dem Ersetzen der Rollen auf 0 zurücksetzen</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Einen Hinweis anzeigen, wenn die Rollen gereinigt oder ersetzt werden müssen</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Systemsteuerung geöffnet wurden</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Zum Zurücksetzen dieses Zählers sind Administratorrechte nötig</translation>
    </message>
    <message>
        <source>You need administrative privileges to adjust this value</source>
        <translation>Zum Ändern dieses Werts sind Administratorrechte nötig</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Zum Aktualisieren der Scanner-Firmware sind Administratorrechte nötig</translation>
    </message>
    <message>
        <source>Open the Oradel User Utility to adjust the maintenance reminder thresholds</source>
        <translation>Das Oradel User Utility öffnen, um die Schwellen der Wartungserinnerungen einzustellen</translation>
    </message>
    <message>
        <source>Install the Oradel User Utility to enable this option</source>
        <translation>Installieren Sie das Oradel User Utility, um diese Option zu aktivieren</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Die Minuten, die der Scanner wartet, bevor er in den Ruhemodus wechselt</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Änderungen im Feld Ruhemodus speichern</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Die voreingestellte Wartezeit bis zum Ruhemodus wiederherstellen</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Die Minuten, die der Scanner wartet, bevor er sich ausschaltet</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Änderungen im Feld Ausschalten speichern</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Die voreingestellte Wartezeit bis zum Ausschalten wiederherstellen</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Dieser Wert kann nicht eingestellt werden</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Dieser Wert kann nicht gespeichert werden</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Dieser Wert kann nicht zurückgesetzt werden</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Windows-Systemsteuerung geöffnet werden</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Zum Ändern dieser Einstellung sind Administratorrechte erforderlich.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Scanner-Konfiguration</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Aktivieren, um diese Option in der Hardware-Bildverarbeitung zuzulassen</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Automatische Farberkennung</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Reduzierung der Farbtiefe</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Farbfilterung</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Auf Original zuschneiden &amp;&amp; Bild begradigen</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Flecken entfernen</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Bildschärfung</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Hintergrund entfernen</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Bild drehen &amp;&amp; Rückseite spiegeln</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Leere Vorlagen überspringen</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Hintergrund glätten</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleDocPanel</name>
    <message>
        <source>Scanner Doc Panel</source>
        <translation>Scanner-Dokumenteinstellungen</translation>
    </message>
    <message>
        <source>&amp;Detect double feeds</source>
        <translation>&amp;Doppeleinzüge erkennen</translation>
    </message>
    <message>
        <source>S&amp;ensitivity:</source>
        <translation>&amp;Empfindlichkeit:</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Detect &amp;folded corners</source>
        <translation>&amp;Umgeknickte Ecken erkennen</translation>
    </message>
    <message>
        <source>Length:</source>
        <translation>Länge:</translation>
    </message>
    <message>
        <source>inches</source>
        <translation>Zoll</translation>
    </message>
    <message>
        <source>&amp;Reduce exit speed</source>
        <translation>Auswurf &amp;verlangsamen</translation>
    </message>
    <message>
        <source>&amp;Document handling:</source>
        <translation>&amp;Dokumentbehandlung:</translation>
    </message>
    <message>
        <source>Delicate</source>
        <translation>Empfindlich</translation>
    </message>
    <message>
        <source>&amp;Split long document</source>
        <translation>Langes Dokument &amp;teilen</translation>
    </message>
    <message>
        <source>Maximum length:</source>
        <translation>Höchstlänge:</translation>
    </message>
    <message>
        <source>&amp;Patch code:</source>
        <translation>&amp;Patchcode:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Detect and include</source>
        <translation>Erkennen und behalten</translation>
    </message>
    <message>
        <source>Detect and exclude</source>
        <translation>Erkennen und entfernen</translation>
    </message>
    <message>
        <source>Se&amp;arch direction:</source>
        <translation>&amp;Suchrichtung:</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>Waagerecht</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>Senkrecht</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Vorwärts</translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation>Rückwärts</translation>
    </message>
    <message>
        <source>T&amp;hreshold:</source>
        <translation>&amp;Schwellwert:</translation>
    </message>
    <message>
        <source>&amp;Control sheet:</source>
        <translation>&amp;Steuerblatt:</translation>
    </message>
    <message>
        <source>&amp;File separation:</source>
        <translation>Datei&amp;trennung:</translation>
    </message>
    <message>
        <source>Stop and include</source>
        <translation>Anhalten und behalten</translation>
    </message>
    <message>
        <source>Stop and exclude</source>
        <translation>Anhalten und entfernen</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_doc_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Hilfe bei der Wahl dieser Optionen&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleImagePanel</name>
    <message>
        <source>Scanner Image Panel</source>
        <translation>Scanner-Bildeinstellungen</translation>
    </message>
    <message>
        <source>&amp;Automatically adjust brightness and contrast</source>
        <translation>Helligkeit und Kontrast &amp;automatisch einstellen</translation>
    </message>
    <message>
        <source>&amp;Smooth lines</source>
        <translation>Linien &amp;glätten</translation>
    </message>
    <message>
        <source>Pixel type:</source>
        <translation>Pixelart:</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Schwarz</translation>
    </message>
    <message>
        <source>White</source>
        <translation>Weiß</translation>
    </message>
    <message>
        <source>Black &amp; white</source>
        <translation>Schwarz und Weiß</translation>
    </message>
    <message>
        <source>Pattern:</source>
        <translation>Muster:</translation>
    </message>
    <message>
        <source>1 dot</source>
        <translation>1 Punkt</translation>
    </message>
    <message>
        <source>2 dots</source>
        <translation>2 Punkte</translation>
    </message>
    <message>
        <source>Text brightness:</source>
        <translation>Texthelligkeit:</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_img_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Help me choose values for these options&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="panel_img_scnr_help"&gt;&lt;span style=" font-size:8pt; text-decoration: underline; color:#0000ff;"&gt;Hilfe bei der Wahl dieser Optionen&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>
