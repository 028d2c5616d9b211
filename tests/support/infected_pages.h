#pragma once
// Small web pages as the worm leaves them: a legitimate page, then its script.

#include <string>

namespace kovrin::test {

// A legitimate page up to, not including, its end tag; a byte outside ASCII shows
// that the kept bytes are compared as bytes.
inline std::string PageBody() {
  return "<html><head><title>Caf\xE9</title></head>\r\n<body>\r\n<p>Opening hours</p>\r\n</body>\r\n";
}

// The script the worm appends: its payload first, then the line that runs it.
inline std::string WormScript() {
  return "<script language=vbscript>\r\n"
         "filevbs1=\"on error resume next\"\r\n"
         "Set s = fso.CreateTextFile(sys & \"\\Kernel.vbs\")\r\n"
         "s.open (sys & \"\\Kernel.vbs\")\r\n"
         "</script>\r\n";
}

// The same script as the worm writes it in capitals.
inline std::string WormScriptInCapitals() {
  return "<SCRIPT LANGUAGE=VBSCRIPT>\r\n"
         "FILEVBS1=\"ON ERROR RESUME NEXT\"\r\n"
         "S.OPEN (SYS & \"\\KERNEL.VBS\")\r\n"
         "</SCRIPT>\r\n";
}

// A complete legitimate page and the same page once infected.
inline std::string CleanPage() { return PageBody() + "</html>\r\n"; }
inline std::string InfectedPage() { return CleanPage() + WormScript(); }
// What is left of InfectedPage() after the repair: the line feed after the tag goes.
inline std::string RepairedPage() { return PageBody() + "</html>\r"; }

// size bytes of page text with no end tag, for pages cut before the payload.
inline std::string Filler(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "<p>news of the day</p>\r\n";
  text.resize(size);
  return text;
}

}  // namespace kovrin::test
