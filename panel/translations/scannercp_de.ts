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
</TS>
