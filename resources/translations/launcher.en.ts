<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Id-based texts for qtTrId. Each message carries its id twice, as the id and as the source, so the
     file compiles to the same lookups with plain lrelease and with lrelease -idbased. -->
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="launcher.about.title">
        <source>launcher.about.title</source>
        <extracomment>Title of the about box opened by the About icon of the main window.</extracomment>
        <translation>About Vestra Online Launcher</translation>
    </message>
    <message id="launcher.about.text">
        <source>launcher.about.text</source>
        <extracomment>Rich text of the about box. Arguments: %1 launcher version, %2 Qt version the launcher was built with, %3 Qt version it runs on, %4 address of the maker&apos;s web site, %5 address of the LGPL licence page, %6 address of the Qt base source repository.</extracomment>
        <translation>&lt;p&gt;&lt;b&gt;Vestra Online Launcher&lt;/b&gt;&lt;br/&gt;Version %1&lt;/p&gt;&lt;p&gt;Installs, updates and starts Vestra Online.&lt;br/&gt;Copyright &#xa9; Quellin GmbH. All rights reserved.&lt;br/&gt;&lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt;&lt;/p&gt;&lt;p&gt;This program uses Qt %3 (built with Qt %2) under the terms of the &lt;a href=&quot;%5&quot;&gt;GNU Lesser General Public License, version 3&lt;/a&gt;. The source code of Qt is available from &lt;a href=&quot;%6&quot;&gt;%6&lt;/a&gt;.&lt;/p&gt;</translation>
    </message>
</context>
</TS>
