<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Global</name>
    <message>
        <source>Device settings</source>
        <translation>Paramètres du périphérique</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Paramètres du pilote</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Traitement d'image matériel</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Une erreur s'est produite</translation>
    </message>
    <message>
        <source>The scanner is in use by another application</source>
        <translation>Le scanner est utilisé par une autre application</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
        <source>in</source>
        <translation>po</translation>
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
        <translation>Sélectionnez « Faces identiques » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Multi-stream" to enable this option</source>
        <translation>Désélectionnez « Multiflux » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Custom color dropout" to enable this option</source>
        <translation>Désélectionnez « Suppression de couleur personnalisée » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" to enable this option</source>
        <translation>Désélectionnez « Remplir les trous de marge » pour activer cette option</translation>
    </message>
    <message>
        <source>Remove all but one region in the Preview window to enable this option</source>
        <translation>Supprimez toutes les régions sauf une dans la fenêtre d'aperçu pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Initialize white level from document" to enable this option</source>
        <translation>Désélectionnez « Initialiser le niveau de blanc à partir du document » pour activer cette option</translation>
    </message>
    <message>
        <source>Use resolutions between 100 and 600 to enable this option</source>
        <translation>Utilisez des résolutions entre 100 et 600 pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Clean up edges" to enable this option</source>
        <translation>Désélectionnez « Nettoyer les bords » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Automatic" to enable this option</source>
        <translation>Désélectionnez « Automatique » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Remove background" to enable this option</source>
        <translation>Désélectionnez « Supprimer l'arrière-plan » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Smooth background" to enable this option</source>
        <translation>Désélectionnez « Lisser l'arrière-plan » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Crop to original" to enable this option</source>
        <translation>Désélectionnez « Rogner à l'original » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Straighten image" to enable this option</source>
        <translation>Désélectionnez « Redresser l'image » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Rotate image" to enable this option</source>
        <translation>Désélectionnez « Faire pivoter l'image » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Skip blank originals" to enable this option</source>
        <translation>Désélectionnez « Ignorer les originaux vierges » pour activer cette option</translation>
    </message>
    <message>
        <source>Deselect "Flip back side" to enable this option</source>
        <translation>Désélectionnez « Retourner le verso » pour activer cette option</translation>
    </message>
    <message>
        <source>This option is not available with the current settings</source>
        <translation>Cette option n'est pas disponible avec les paramètres actuels</translation>
    </message>
    <message>
        <source>. Or deselect "Split long document" to enable this option.</source>
        <translation>. Ou désélectionnez « Diviser les documents longs » pour activer cette option.</translation>
    </message>
    <message>
        <source>. Or decrease the resolution and/or the page length to enable this option.</source>
        <translation>. Ou diminuez la résolution et/ou la longueur de page pour activer cette option.</translation>
    </message>
    <message>
        <source>Deselect "Fill margin holes" or increase the resolution to enable this option</source>
        <translation>Désélectionnez « Remplir les trous de marge » ou augmentez la résolution pour activer cette option</translation>
    </message>
    <message>
        <source>&lt;BR&gt;Or launch the TWAIN help file for additional information.</source>
        <translation>&lt;BR&gt;Ou ouvrez le fichier d'aide TWAIN pour plus d'informations.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Cette option ne peut être modifiée que si les fenêtres de propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer de privilèges d'administrateur pour modifier ce paramètre.</translation>
    </message>
</context>
<context>
    <name>RPScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Cette option ne peut être modifiée que si les fenêtres de propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer de privilèges d'administrateur pour modifier ce paramètre.</translation>
    </message>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Panneau de configuration du scanner</translation>
    </message>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Sélectionnez pour activer cette option dans le traitement d'image matériel</translation>
    </message>
    <message>
        <source>Automatic color detection</source>
        <translation>Détection automatique des couleurs</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Réduction de la profondeur de bits</translation>
    </message>
    <message>
        <source>Color dropout</source>
        <translation>Suppression de couleur</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Rogner à l'original &amp;&amp; Redresser l'image</translation>
    </message>
    <message>
        <source>Despeckle</source>
        <translation>Supprimer les taches</translation>
    </message>
    <message>
        <source>Image emphasis</source>
        <translation>Accentuation de l'image</translation>
    </message>
    <message>
        <source>Remove background</source>
        <translation>Supprimer l'arrière-plan</translation>
    </message>
    <message>
        <source>Rotate image &amp;&amp; Flip back side</source>
        <translation>Faire pivoter l'image &amp;&amp; Retourner le verso</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Ignorer les originaux vierges</translation>
    </message>
    <message>
        <source>Smooth background</source>
        <translation>Lisser l'arrière-plan</translation>
    </message>
</context>
</TS>
