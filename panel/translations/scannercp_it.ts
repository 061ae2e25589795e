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
</TS>
