<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Veltrine</name>
    <message>
        <source>About Veltrine</source>
        <translation>Über Veltrine</translation>
    </message>
    <message>
        <source>Acknowledgements</source>
        <translation>Danksagungen</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Nach Updates suchen …</translation>
    </message>
    <message>
        <source>Console Output</source>
        <translation>Konsolenausgabe</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Not an MKV file.</source>
        <translation>Keine MKV-Datei.</translation>
    </message>
    <message>
        <source>Quit Veltrine</source>
        <translation>Veltrine beenden</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Veltrine Console</source>
        <translation>Veltrine-Konsole</translation>
    </message>
    <message>
        <source>Veltrine Manual</source>
        <translation>Veltrine-Handbuch</translation>
    </message>
    <message>
        <source>Veltrine Usage Tutorial</source>
        <translation>Veltrine-Anleitung</translation>
    </message>
    <message>
        <source>Veltrine Website</source>
        <translation>Veltrine-Website</translation>
    </message>
    <message>
        <source>Veltrine includes the following open source software:</source>
        <translation>Veltrine enthält die folgende Open-Source-Software:</translation>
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
        <translation>Fenster</translation>
    </message>
</context>
</TS>
