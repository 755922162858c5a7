#pragma once

#include <QString>

namespace zelvo {

// The vendor's other products offered in the "Related Software" menu.
int RelatedSoftwareCount();
QString RelatedSoftwareName(int index);
// The product's page, telling it which program sent the visitor.
QString RelatedSoftwareAddress(int index, const QString& programName);

// Opened by "Support and Contact".
QString SupportAddress();

} // namespace zelvo
