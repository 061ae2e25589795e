<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>DriversConfig</name>
    <message>
        <source>Form</source>
        <translation>Modulo</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Generale</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Blocca impostazioni</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Selezionare per impedire che un utente modifichi le opzioni dell'interfaccia.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Preimpostazione predefinita:</translation>
    </message>
    <message>
        <source>Select the profile to use when the interface options are locked.</source>
        <translation>Selezionare il profilo da usare quando le opzioni dell'interfaccia sono bloccate.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Driver TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Trasferimento automatico</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>La scansione e il trasferimento iniziano quando lo scanner rileva i supporti.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Chiusura automatica dopo il trasferimento</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>L'interfaccia si chiude automaticamente al termine della scansione.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forza senza interfaccia</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Per le applicazioni che normalmente non supportano la modalità senza interfaccia.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>La preimpostazione sostituisce le funzionalità</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>La preimpostazione predefinita sostituirà le modifiche apportate dall'applicazione chiamante.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Non aprire se lo scanner non è presente</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Impedisce l'apertura del driver se lo scanner non è collegato.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Attiva compressione utente</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Consente all'utente di specificare il tipo di compressione.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Ricorda compressione</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>Le impostazioni di compressione verranno salvate e caricate dalle preimpostazioni e dalle ultime impostazioni usate.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Sopprimi TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Restituisci il valore predefinito in caso di errore TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Driver WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Usa interfaccia WIA predefinita</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Usa l'interfaccia WIA di Microsoft invece dell'interfaccia personalizzata dello scanner.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Emula WIA 1.0</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Selezionare per visualizzare l'interfaccia personalizzata dello scanner nelle applicazioni WIA 1.0.</translation>
    </message>
</context>
<context>
    <name>CRPScannerQTModuleBase</name>
    <message>
        <source>Default settings</source>
        <translation>Impostazioni predefinite</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Ultime impostazioni usate</translation>
    </message>
    <message>
        <source>Attention!</source>
        <translation>Attenzione!</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Questo modificherà il comportamento del driver WIA. Continuare?</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Spegnere e riaccendere lo scanner, quindi fare clic su OK.</translation>
    </message>
</context>
</TS>
