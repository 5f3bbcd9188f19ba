#pragma once

// Start-up registration of the connection classes, called once by the program (and by
// tests) before any connection is loaded. Registering again changes nothing.

// Registers the folder connection class ("VV.Files"), then the document-site
// connection class ("VV.VornoSite.VeltaDocs"). No other class is registered.
void RegisterConnectionClasses();
