<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Veltrine</name>
    <message>
        <source>Not an MKV file.</source>
        <translation>不是 MKV 文件。</translation>
    </message>
</context>
</TS>
