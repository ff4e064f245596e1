<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Veltrine</name>
    <message>
        <source>About Veltrine</source>
        <translation>À propos de Veltrine</translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation>Remerciements</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Rechercher des mises à jour…</translation>
    </message>
    <message>
        <source>Console Output</source>
        <translation>Sortie de la console</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Not an MKV file.</source>
        <translation>Pas un fichier MKV.</translation>
    </message>
    <message>
        <source>Quit Veltrine</source>
        <translation>Quitter Veltrine</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Réglages…</translation>
    </message>
    <message>
        <source>Veltrine Console</source>
        <translation>Console Veltrine</translation>
    </message>
    <message>
        <source>Veltrine Manual</source>
        <translation>Manuel de Veltrine</translation>
    </message>
    <message>
        <source>Veltrine Usage Tutorial</source>
        <translation>Tutoriel d’utilisation de Veltrine</translation>
    </message>
    <message>
        <source>Veltrine Website</source>
        <translation>Site web de Veltrine</translation>
    </message>
    <message>
        <source>Veltrine includes the following open source software:</source>
        <translation>Veltrine inclut les logiciels libres suivants :</translation>
    </message>
    <message>
        <source>Veltrine</source>
        <translation>Veltrine</translation>
    </message>
    <message>
        <source>Version %@</source>
        <translation>Version %@</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenêtre</translation>
    </message>
</context>
</TS>
