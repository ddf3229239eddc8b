// Materialization: unmaterialized arena items become owned layout objects
// that outlive the arena. Every key is resolved to a text and every colour id
// to a component list (a materialized colour is always present, possibly
// empty); figures are materialized to any depth with an explicit stack. No
// analysis and no reordering: the result has the same objects in the same
// painting order. Characters, lines, rectangles and curves keep their marked
// content; images and figures carry none.
//
// Within one call, equal font names, tags and colour-space names share one
// buffer (SharedText); nothing observable differs from separate copies.
// Items are consumed, so point lists and painted paths are moved, not copied.
// Keys and ids must come from the lookup's current generation.
#pragma once

#include "quarnel/arena/arena_item.hpp"
#include "quarnel/arena/arena_lookup.hpp"
#include "quarnel/layout/container.hpp"

namespace quarnel {

LTItem materialize_item(ArenaItem&& item, const ArenaLookup& arena);
LTPage materialize_page(ArenaPage&& page, const ArenaLookup& arena);
// materialize_page followed by LTPage::analyze, with the same result, but
// each character is built once, straight into its text line, and every
// other item straight into its place after the boxes.
LTPage materialize_analyzed_page(ArenaPage&& page, const ArenaLookup& arena, const LAParams& laparams,
                                 LTLayoutContainer::TextGroups text_groups);

// The per-kind steps.
LTChar materialize_char(const ArenaChar& item, const ArenaLookup& arena);
LTLine materialize_line(ArenaLine&& item, const ArenaLookup& arena);
LTRect materialize_rect(ArenaRect&& item, const ArenaLookup& arena);
LTCurve materialize_curve(ArenaCurve&& item, const ArenaLookup& arena);
LTImage materialize_image(const ArenaImage& item, const ArenaLookup& arena);
LTFigure materialize_figure(ArenaFigure&& item, const ArenaLookup& arena);

}  // namespace quarnel
