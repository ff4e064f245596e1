<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Veltrine</name>
    <message>
        <source>Not an MKV file.</source>
        <translation>Keine MKV-Datei.</translation>
    </message>
</context>
</TS>
