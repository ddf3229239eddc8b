// Named limits on what a hostile file can make the library do. Every loop or
// allocation whose size comes from file content is bounded by the content
// itself or by one of these. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::limits {

// Nesting of arrays and dictionaries in object syntax, content streams and
// every other producer of nested values. Real files stay below 20 levels; 512
// keeps the recursive parsers far from the stack's end on any thread.
inline constexpr std::size_t kMaxNestingDepth = 512;

// Decoded size of one stream (filter chain, image export, every decoder's
// output cap). Large scanned pages decode to tens of MiB; 256 MiB leaves room
// while keeping a decompression bomb from exhausting memory.
inline constexpr std::size_t kMaxDecodedStreamSize = std::size_t{256} << 20;

// ---- Page arena ----

// Bytes of bump memory a page arena keeps across reset for the next page. A
// page of a few thousand glyphs fits, so ordinary pages cost no allocation for
// their item lists; one huge page does not pin more than this per worker.
inline constexpr std::size_t kArenaRetainedBumpBytes = std::size_t{4} << 20;

// Interned strings or colours whose table capacity an arena keeps across
// reset. Ordinary pages intern a few hundred; a page that interned more gets
// fresh tables at the next reset so its capacity is given back.
inline constexpr std::size_t kArenaRetainedInternEntries = std::size_t{1} << 16;

// Bytes of its bump buffer a caller's arena (a host thread working on pages
// while it waits for them) keeps resident once its call is over, at most.
// During a call the buffer serves the call's pages like a pool thread's
// (grown up to kArenaRetainedBumpBytes), so a long document laid out on the
// calling thread alone (one processor) maps its memory once, not per page.
// A host may have many such threads and leave them idle for long, so
// between calls each holds about what an ordinary page needs, not what its
// largest page did. Pool threads keep their whole buffer between pages and
// give it all back when they end after an idle time.
inline constexpr std::size_t kCallerArenaResidentBytes = std::size_t{256} << 10;

// Bytes of the memory of dead pages (layout objects handed to callers live
// in memory of their own, one mapping a page) kept mapped for the next
// pages. A process that keeps handing out pages then reuses that memory
// instead of mapping and faulting in fresh memory for each, which shows in
// the time of extract_pages over a long book (bench_pages.py gives it). A
// long document's pages hold a few hundred KiB each, so this keeps the
// memory of about a hundred of them, and no more than this however many
// pages die at once. Kept only while a pool thread lives or a call handing
// out pages is in progress, and given back, but for the reserve below, when
// neither is left.
inline constexpr std::size_t kPageMemorySpareBytes = std::size_t{64} << 20;

// Bytes of that memory a process keeps when nothing will give it back later
// (no pool thread, no call handing out pages in progress): the memory of a
// few ordinary pages. A host that lays out one page a call with no pool
// thread (a process_page loop, a process allowed one processor) drops each
// page after its next call began, so without it every page maps and faults
// in fresh memory: on a 351-page book such a loop took about 40,000 minor
// faults instead of 7,000 (+0.1 s of system time); a reserve of 1 MiB
// saved a fifth of the extra faults, 2 MiB two fifths, 4 MiB nine tenths
// (bench_idle_memory.py --cost gives them). Small beside any host: it is
// all that a process with no pool thread holds of that memory once idle (a
// pool's last thread gives back everything when it ends).
inline constexpr std::size_t kPageMemoryIdleSpareBytes = std::size_t{4} << 20;

// ---- Processor budget and page pool ----

// Bytes read from one file of /proc or /sys when sizing the page pool. The
// largest is /proc/self/mountinfo, a line of about 150 bytes per mount: a
// busy container host with tens of thousands of mounts stays below 8 MiB.
// A longer file is not read, and limits nothing.
inline constexpr std::size_t kMaxSystemFileBytes = std::size_t{8} << 20;

// Quota files read while walking from the process's control group up to the
// root of each cgroup mount. Real hierarchies are a handful of levels deep
// and a process has one or two hierarchies with the cpu controller; 256
// files bound a walk over paths or mounts the kernel would never show.
inline constexpr std::size_t kMaxCgroupFilesRead = 256;

// Threads of the page pool. Far above any machine's processor count; it
// bounds a budget computed from an odd system rather than a real one.
inline constexpr std::size_t kMaxPoolThreads = std::size_t{1} << 12;

// ---- Stream decoders ----

// Pixels per line that the CCITT fax decoder accepts (the Columns entry, or a
// width given from Python). The widest real fax and scan formats stay below
// 40,000 pixels (A0 at 1200 dpi is about 39,700); 1 Mi pixels costs two lines
// of 1 MiB of working memory and turns a Columns of billions into an error
// instead of a multi-gigabyte allocation.
inline constexpr std::size_t kMaxCcittColumns = std::size_t{1} << 20;

// ---- Document structure ----

// Object reads nested on one thread: reading an object may read another (an
// indirect stream Length, the object stream that holds it, an indirect Filter),
// which may read another, each level a few C++ frames. Honest files nest at
// most three or four deep; 64 keeps a hostile chain far from the stack's end.
// A read past this depth fails like an unreadable object.
inline constexpr std::size_t kMaxResolveNesting = 64;

// Object reads nested under one outermost read on a thread. An honest object
// needs a handful; building the object-stream index inside a read needs one
// per object stream of the file. Without a cap, a file whose nested reads fail
// and are retried in other sections (or, with caching off, whose streams name
// the same indirect Filter twice at every level) costs exponential work;
// past the cap nested reads fail like unreadable objects.
inline constexpr std::size_t kMaxNestedObjectReads = std::size_t{1} << 16;

// References followed by one resolution (a reference to a reference to ...).
// Producers write at most one or two hops; 256 hops means a hostile or broken
// chain, which fails with the circular-reference error instead of costing one
// object read per hop.
inline constexpr std::size_t kMaxReferenceChain = 256;

// Depth of "Pages" nodes under the page tree root. Balanced trees of millions
// of pages stay below 20 levels; even a tree degenerated into a list of
// single-kid nodes rarely exceeds a few hundred. Deeper nodes are skipped, and
// a tree that yields no page then falls back to the object scan.
inline constexpr std::size_t kMaxPageTreeDepth = 1024;

// Depth of the page-label number tree. Number trees are balanced and shallow
// (two or three levels in practice); deeper kids are ignored.
inline constexpr std::size_t kMaxNumberTreeDepth = 64;

// Largest page number printed as a roman numeral. Roman numerals grow
// linearly above 3999 ("mmmm..."), so a hostile start value would cost
// megabytes per label; past this value the label uses decimal digits.
inline constexpr std::uint32_t kMaxRomanPageNumber = 100000;

// Decoded object streams kept per document, so that reading the objects of one
// stream decodes it once. Files with object streams usually hold a few dozen
// of them of up to a few hundred KiB each; the byte bound keeps a file of huge
// object streams from pinning more than this much memory.
inline constexpr std::size_t kObjectStreamCacheEntries = 64;
inline constexpr std::size_t kObjectStreamCacheBytes = std::size_t{64} << 20;

// Shared font code tables kept per document, one per indirect Encoding
// object. A document has at most a few hundred fonts; each table costs about
// 8 KiB, so a file of tiny Encoding objects could otherwise make memory grow
// hundreds of times faster than its size. Past the bound, tables are built
// for their caller and not kept.
inline constexpr std::size_t kMaxCachedFontEncodings = 4096;

// Loaded fonts a document keeps for its later pages. Documents use tens to a
// few hundred distinct fonts; a page holds all of its own fonts at once
// anyway, so the bound keeps a file of many large fonts (embedded CMaps,
// ToUnicode maps) from holding more than this many beyond a page's own.
inline constexpr std::size_t kMaxCachedFonts = 512;

// Bytes FreeType may hold while it reads one embedded Type 1 or compact font
// program for its built-in encoding. Parsing keeps a few times the program's
// size, and programs of simple fonts (at most 256 codes) are tens to hundreds
// of KiB, rarely a few MiB. 64 MiB keeps a program whose declared counts are
// hostile from growing the heap without bound.
inline constexpr std::size_t kMaxFontProgramHeap = std::size_t{64} << 20;

// Positions of "obj" and of "endstream" remembered per damaged document (each
// keyword apart), so that the header scan visits only the places where
// "obj" stands and reading a stream of a scanned file finds its end by a
// binary search. A file has about one of each per object, and real files
// stay far below a million objects; 1 Mi positions cost 8 MiB, while a file
// made of nothing but a keyword would otherwise cost a few times its own
// size again. Past the last remembered position the bytes are searched
// instead, with the same result.
inline constexpr std::size_t kMaxKeywordIndexEntries = std::size_t{1} << 20;

// ---- Content streams and the page interpreter ----

// Saved graphics states ("q" without "Q") on one state stack. ISO 32000's
// implementation notes name 28 levels and real producers stay far below 100;
// 4096 states cost a few MiB at most while a "q" bomb stays bounded. A "q"
// beyond the cap saves nothing and its matching "Q" restores nothing.
inline constexpr std::size_t kMaxGraphicsStateDepth = 4096;

// Operands gathered before one operator, and items gathered in one array,
// dictionary or procedure of a content stream. No operator takes more than a
// few dozen; a TJ array of real text stays below a few thousand items. The cap
// keeps a stream of bare numbers from turning every byte into a token held in
// memory. Past it the oldest operands, or the newest container items, are dropped.
inline constexpr std::size_t kMaxContentOperands = 65536;

// Form XObjects running inside each other. Real documents nest a handful of
// levels; each level costs a recursive run of the interpreter on the C++
// stack, so 32 keeps any worker thread's stack safe.
inline constexpr std::size_t kMaxFormDepth = 32;

// Form XObject runs on one page, nested or not. Maps and plans stamp a form a
// few thousand times; every run decodes the form and loads its resources
// again, so this bounds a page that fans forms out exponentially.
inline constexpr std::size_t kMaxFormRunsPerPage = 20000;

// Nesting of a marked-content property value converted for the device,
// references included. Property lists are flat or two levels deep in
// practice; the cap bounds recursion through chains of references.
inline constexpr std::size_t kMaxPropertyDepth = 64;

// Values converted for one marked-content property list. References may
// share objects, so a small property list could otherwise expand
// exponentially into the device's map.
inline constexpr std::size_t kMaxPropertyValues = 65536;

// Depth levels tracked when recovering from an unclosed literal string: the
// tokenizer remembers, per nesting depth, where the failed string last stood,
// so later "(" bytes inside it are decided without reading to the end again.
// Real strings nest a few levels; a million levels cost 8 MiB. A "(" deeper
// than this inside an unclosed string is taken as unclosed too.
inline constexpr std::size_t kMaxRecoveredStringDepth = std::size_t{1} << 20;

// ---- Fonts ----

// Widest CID span a font's width table keeps as a dense array (one load per
// glyph). Simple fonts span 256 codes and CID fonts at most 65536 glyphs, so
// every real table fits; wider (hostile) spans are kept as sorted ranges and
// searched, so memory follows the number of W entries, not the CIDs covered.
inline constexpr std::uint64_t kMaxDenseWidthSpan = 65536;

// Work allowed for reading one TrueType cmap table: subtables read plus
// segments (format 4) and subheaders (format 2) visited. A format 4 table
// holds at most 32767 segments and real fonts list a handful of subtables,
// mostly naming the same one (read once); 2^18 leaves room for eight full
// tables while bounding a cmap whose records point into overlapping segment
// arrays to a few milliseconds and 6 MiB of runs (bench_font times such a
// cmap). A cmap beyond it is treated as unusable, like one without a usable
// subtable.
inline constexpr std::uint64_t kMaxTrueTypeCmapWork = std::uint64_t{1} << 18;

// Code ranges read from one embedded code-to-CID CMap stream. Decoding finds
// a code's range by one ordered search, so their number costs memory (the
// range and its index nodes, a few hundred bytes each) and only the logarithm
// of it per character. The largest predefined CJK CMaps hold a few thousand
// ranges and embedded ones (usually subsets) far fewer; later ranges of a
// longer stream are dropped.
inline constexpr std::size_t kMaxEmbeddedCMapRanges = std::size_t{1} << 14;
// Single codes read from one embedded CMap stream. One- and two-byte codes
// number at most 65536 + 256 however often they repeat; the bound keeps
// three- and four-byte codes from filling memory at tens of bytes per line.
inline constexpr std::size_t kMaxEmbeddedCMapCodes = std::size_t{1} << 17;

// ---- Layout analysis ----

// Work of one page's box building (text lines into text boxes): the lines
// its neighbour search looks at and the lines its merging moves, each unit
// of the order of ten nanoseconds. A line's neighbours share an edge or a
// centre with it, so pages need a few units a line: at most 3,752 (a table
// page of 556 lines) over every test and sample file, 450,000 for 100,000
// glyphs scattered at random, 660,000 for 20,000 glyphs jittered inside a
// 3 x 3 pt square with all margins 0 (bench_jittered_page.py). Only lines
// that share a key and overlap make pairs with one another, all of them
// when one line is drawn thousands of times: a damaged file that draws one
// glyph 7,492 times over (one line each, with detect_vertical on) made 56 M
// pairs, and this budget stops it after a small part of them
// (bench_jittered_page.py gives the times of its extract_text, and
// bench_analysis the cost of a unit). Past the budget the lines still to
// search gather no neighbours: each stays in the box an earlier line
// gathered it into or makes a box of its own, so every line is still in
// exactly one box and boxes keep the order of their first line.
inline constexpr std::uint64_t kMaxBoxGroupingWork = std::uint64_t{1} << 22;

// Work budget of the hierarchical grouping of one page's text boxes (with
// boxes_flow): the heap entries and candidates its plan may push, the same
// for every page size. Past the budget the page's boxes are ordered as
// without boxes_flow (no groups; reading index 0, 1, 2, ... in that order),
// so the budget sits where a plan stops being worth its cost. Where the
// boxes show beforehand that the plan cannot fit (a connected set of at
// least 2,853 strictly overlapping boxes), it is given up before any work;
// otherwise giving up costs what the largest plans kept cost. The heap
// entries the plans need (bench_analysis gives their times and peak memory,
// in one analysis and through extract_pages of a one-page PDF):
// - mutually overlapping boxes (almost every candidate put back, about
//   2.5 n^2 entries): 720 boxes need 1.3 M entries; 2,500 need 16.0 M and
//   2,560 need 16.7 M, the most a kept plan costs; the budget is passed
//   from about 2,570 boxes. 2,560 glyphs jittered inside a 3 x 3 pt square
//   with all margins 0 (boxes that do not all overlap one another) run to
//   the budget and give up. 3,000 overlapping boxes are given up before
//   the plan, in a small part of what running to the budget cost them;
// - one-word labels scattered over a map: 5,000 labels on an A1 page
//   (3,867 to 4,116 text boxes after line and box building, by the font)
//   need 13.8 M and are planned whole; 3,000 label boxes over twice a
//   letter page's size need 16.1 M; 5,000 label boxes crowded onto one
//   letter page would need 65 M and are given up before the plan;
// - 20,000 boxes: a grid of words needs 4.9 M, two-column text 2.2 M;
//   boxes scattered at random would need 248 M and run to the budget,
//   overlapping boxes are given up before the plan.
// Connected sets of more than 1,009 overlapping boxes, among them the
// mutually overlapping and jittered pages above, are now given up before
// the plan by kMaxGroupingOverlapEntries; their figures give what the plans
// cost. An entry takes at most 24 bytes (384 MiB if the heaps held every
// entry at once, which no page comes near: entries leave them as their boxes
// merge). Half this budget gave up the A1 map above.
inline constexpr std::size_t kMaxGroupingHeapEntries = std::size_t{1} << 24;

// The heap entries that one connected set of strictly overlapping boxes
// may be foreseen to need before the hierarchical grouping is given up
// before any work, with the fallback of kMaxGroupingHeapEntries (the order
// without boxes_flow, numbered). Every candidate such a set takes part in is
// put back, so its plan needs about 2.6 k^2 entries for k boxes, each at up
// to twice the cost of other entries, for a reading order of boxes piled on
// one another. A set of k boxes is foreseen to need 2 (k - 1)^2 and more:
// 2^21 lets sets of up to 1,009 boxes through (720 mutually overlapping
// boxes, 1.3 M entries; 1,000 glyphs jittered inside a 3 x 3 pt square with
// all margins 0, 900 boxes, 2.1 M entries) and gives up larger ones in a
// sweep of a few milliseconds, where 3,000 such glyphs (2,267 boxes) ran a
// kept plan of 13.4 M entries (bench_analysis and bench_jittered_page.py
// give the times). Maps of labels, whose overlapping sets stay small, keep
// their plans (900 labels on a letter page, 5,000 on an A1 page).
inline constexpr std::size_t kMaxGroupingOverlapEntries = std::size_t{1} << 21;

// Fonts per page whose glyphs the layout device remembers (text and width
// per CID). Real pages use a few dozen; the memo of each font holds the font
// alive for the page, so a content stream switching through thousands of
// font resources stops being remembered here instead of pinning them all.
inline constexpr std::size_t kMaxGlyphMemoFonts = 256;

// ---- Word and table extraction ----

// Work units one page's table search may spend: meeting pairs of the
// intersection search, candidate corners tested by the cell search, row x
// column slots of the row layout, character-in-cell tests and the blanks of
// layout-preserving cell text, each unit a few nanoseconds and at most a few
// dozen bytes (a meeting pair, stored and sorted, costs four). A ruled
// 1,000 x 1,000 grid needs about 18 million; 2^25 lets it through and stops a
// hostile page (5,000 x 5,000 rulings, a comb of cells, a cell 10^9 pt wide)
// within about a second with a plain error, its memory bounded by that of
// the units (bench_table gives the figures).
inline constexpr std::uint64_t kMaxTableWorkPerPage = std::uint64_t{1} << 25;

// Buckets of the intersection sweep. The bucket width follows the x
// tolerance, so a tiny tolerance over a wide page would ask for hundreds of
// millions of buckets; buckets are widened instead (same meeting pairs) so
// that there are at most two per vertical edge and never more than this.
inline constexpr std::size_t kMaxIntersectionBuckets = std::size_t{1} << 16;

// ---- Python values ----

// Nesting of one conversion between PDF values and Python values, counting
// every array, dictionary, stream and followed reference. The conversions
// recurse one C++ frame group per level; honest documents stay far below
// this (the object parser itself stops at kMaxNestingDepth per object), but
// a chain of distinct references followed with resolution on, or a Python
// list that contains itself, is unbounded. Past the depth a PDF value
// converts to None (like an unreadable reference) and a Python value raises
// RecursionError; 1024 levels keep the stack use under a megabyte even in
// sanitizer builds.
inline constexpr std::size_t kMaxPyConversionDepth = 1024;

// resolve() calls followed in a row by NumberTree before it gives up on a
// value (a reference that resolves to itself or to a longer loop never ends
// otherwise). Real references resolve in one hop; the endless chain gives
// None, like a failing resolve().
inline constexpr std::size_t kMaxPyResolveHops = 256;

// Kids levels NumberTree descends below the root of a tree given as Python
// objects. Number trees are balanced and two or three levels deep; deeper
// kids (a hand-built chain of dictionaries) are ignored, as in the
// document's own label tree.
inline constexpr std::size_t kMaxPyNumberTreeDepth = kMaxNumberTreeDepth;

// ---- Extraction engine ----

// The reach of an ordered page stream: a page is started only while it lies
// fewer than this many plan positions (plus one per worker) after the page
// the consumer waits for, so a slow page, or a consumer that stops reading,
// holds at most about this many finished pages in memory, while a consumer
// reading at full speed never leaves a worker idle.
inline constexpr std::size_t kPageStreamChannelCapacity = 50;

// Pages the asynchronous Python stream takes from the engine ahead of its
// awaits. An await that finds its page taken costs no hand-off between
// threads (two wake-ups; bench_async gives what they cost); the pages are
// held on top of the engine's channel, so only a few. Even, as the worker
// is woken again when half of them were handed out.
inline constexpr std::size_t kAsyncPageReadAhead = 16;

// How long a worker of an asynchronous stream with nothing to do waits for
// the next request before it ends (a kept stream holds no thread after
// that). A worker started afresh sets up its own per-thread state again (a
// font library among it) before its first page: ending at once made walking
// a stream of a thousand small pages about four times slower than the
// synchronous extraction instead of a few percent (bench_async's document
// of small pages gives the times); a consumer that takes longer than this
// over half the read-ahead loses well under 2% to a new start.
inline constexpr std::uint32_t kAsyncWorkerLingerMs = 50;

// ---- Python layer: CMap data files and expanded ranges ----

// Decompressed bytes of one predefined CMap data file, and compressed bytes
// read from it. The largest CJK CMaps (the UTF-32 Unicode maps of a whole
// character collection) hold about 5 MiB of JSON; 64 MiB leaves room while a
// gzip bomb or an endless file counts as unparsable instead of exhausting
// memory.
inline constexpr std::size_t kMaxCMapDataBytes = std::size_t{64} << 20;

// Nesting of arrays and objects in a CMap data file. The format needs four
// levels for four-byte codes; 128 levels are accepted and 129 refused, the
// limit the data files have always been read with.
inline constexpr std::size_t kMaxCMapJsonDepth = 128;

// Entries one call may expand from a range into a Python container (the
// CIDs of get_widths, the codes of a CMap's code2cid). Real W arrays and CJK
// CMaps name at most a few hundred thousand CIDs; at about 100 bytes of
// Python objects per entry, 2^20 entries cost about 100 MiB, while a range
// such as 0..4294967295 would cost hundreds of GiB. Past the cap the call
// raises ValueError.
inline constexpr std::size_t kMaxPyExpandedEntries = std::size_t{1} << 20;

// ---- Output converters ----

// Page links in the footer of an HTML document. The footer links every page
// before the converter's page counter, which a caller may start anywhere in
// the 32-bit range; a start near 2^31 would format tens of gigabytes. No real
// document has a million pages, and the footer stays under 40 MiB.
inline constexpr std::int64_t kMaxHtmlFooterLinks = 1'000'000;

}  // namespace quarnel::limits
