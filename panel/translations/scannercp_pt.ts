<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Configurações do dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configurações do driver</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Processamento de imagem por hardware</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Ocorreu um erro</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>O scanner está sendo usado por outro aplicativo</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Sem conexão com o dispositivo</translation>
    </message>
    <message>
        <source>in</source>
        <translation>pol.</translation>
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
        <translation>Selecione "Lados idênticos" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Desmarque "Multifluxo" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Desmarque "Eliminação de cor personalizada" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Desmarque "Preencher furos da margem" para ativar esta opção</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Remova todas as regiões, exceto uma, na janela de visualização para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Desmarque "Inicializar nível de branco a partir do documento" para ativar esta opção</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Use resoluções entre 100 e 600 para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Desmarque "Limpar bordas" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Desmarque "Automático" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Desmarque "Remover fundo" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Desmarque "Suavizar fundo" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Desmarque "Recortar ao original" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Desmarque "Endireitar imagem" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Desmarque "Girar imagem" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Desmarque "Ignorar originais em branco" para ativar esta opção</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Desmarque "Inverter verso" para ativar esta opção</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Esta opção não está disponível com as configurações atuais</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Ou desmarque "Dividir documento longo" para ativar esta opção.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Ou diminua a resolução e/ou o comprimento da página para ativar esta opção.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Desmarque "Preencher furos da margem" ou aumente a resolução para ativar esta opção</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Ou abra o arquivo de ajuda do TWAIN para obter mais informações.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opção só pode ser alterada quando as janelas de propriedades do scanner são abertas no Painel de Controle do Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Você precisa de privilégios administrativos para alterar esta configuração.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Esta opção só pode ser alterada quando as janelas de propriedades do scanner são abertas no Painel de Controle do Windows</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Você precisa de privilégios administrativos para alterar esta configuração.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Painel de configuração do scanner</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Selecione para ativar esta opção no processamento de imagem por hardware</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Detecção automática de cor</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Redução da profundidade de bits</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Eliminação de cor</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Recortar ao original &amp;&amp; Endireitar imagem</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Remover manchas</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Realce de imagem</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Remover fundo</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Girar imagem &amp;&amp; Inverter verso</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Ignorar originais em branco</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Suavizar fundo</translation>
    </message>
</context>
</TS>
