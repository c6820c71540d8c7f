// The plural forms of the program's own language. Texts are written in English with their plural
// in the code ("%n days"); the English translation compiled in gives each count its form ("1 day"),
// as Qt resolves plurals only through a translator. GUI thread only.
#pragma once

namespace source_language {

// Installs the English plural forms into the application, once; true when they are installed.
// A translator installed afterwards (the user's language) is searched first.
bool installPluralForms();

}  // namespace source_language
