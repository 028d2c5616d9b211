#!/usr/bin/env bash
# Writes a small web site whose pages the worm has infected into the folder given,
# replacing what was there, so that every demo starts from infected pages:
#   index.htm             infected after its end tag        -> repaired
#   about.html            clean                             -> left alone
#   styles.css            not a web page                    -> never listed
#   news/today.htm        infected, no end tag              -> repaired before the payload
#   news/archive/OLD.HTML infected, written in capitals     -> repaired
#   news/archive/$long/odd.htm  infected, neither marker    -> "new virus version" in the log,
#                         its long path wrapped at the log's width
#   usage: tools/demo_site.sh FOLDER
set -euo pipefail
site=$1
rm -rf "$site"
long=spring-2003-opening-of-the-second-shop-at-the-old-mill
mkdir -p "$site/news/archive/$long"

# Pages are written with Windows line ends.
page() { sed 's/$/\r/' >"$site/$1"; }

page index.htm <<'HTML'
<html><head><title>The corner bakery</title></head>
<body>
<h1>Fresh bread every morning</h1>
<p>Open Monday to Saturday, 6 to 13 o'clock.</p>
</body>
</html>
<script language=vbscript>
filevbs1="on error resume next"
Set fso = CreateObject("Scripting.FileSystemObject")
Set s = fso.CreateTextFile(sys & "\Kernel.vbs")
s.open (sys & "\Kernel.vbs")
</script>
HTML

page about.html <<'HTML'
<html><head><title>About us</title></head>
<body>
<p>Baking since 1952.</p>
</body>
</html>
HTML

page styles.css <<'CSS'
body { font-family: serif; }
CSS

page news/today.htm <<'HTML'
<html><head><title>News of the day</title></head>
<body>
<p>Rye bread is back on the shelves.</p>
<p>Our oven was serviced on Monday; thank you for your patience.</p>
<p>Cakes can now be ordered a day ahead.</p>
<script language=vbscript>
filevbs1="on error resume next"
s.open (sys & "\Kernel.vbs")
</script>
HTML

page "news/archive/$long/odd.htm" <<'HTML'
<p>A page the worm got to in another way.
s.open (sys & "\Kernel.vbs")
HTML

page news/archive/OLD.HTML <<'HTML'
<HTML><BODY>
<P>OPENING 1998</P>
</BODY></HTML>
<SCRIPT LANGUAGE=VBSCRIPT>
FILEVBS1="ON ERROR RESUME NEXT"
S.OPEN (SYS & "\KERNEL.VBS")
</SCRIPT>
HTML
