#pragma once

// The host name of the maker's public document site. It is a value the package
// settings may name, the caption of its node in the wizard's tree and the caption of
// the document-site connection; every one of them takes it from here.

#include <QString>

inline const QString DocSiteHost = QStringLiteral("docs.vorno.example");
