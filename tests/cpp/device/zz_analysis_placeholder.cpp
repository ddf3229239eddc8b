// TEMPORARY: stands in for the layout analysis until its branch is merged.
#include "quarnel/layout/container.hpp"
namespace quarnel {
void LTLayoutContainer::analyze(const LAParams&) {}
}  // namespace quarnel
