#pragma once
// Barcodes drawn by libzint, as SVG text for the printed labels.
#include <string>
#include <string_view>

namespace qalvex {

// A Code 128 symbol of `text` (printable ASCII) as an SVG document: black bars
// on white with the ten-module quiet zones, no human-readable line, in a
// viewBox of the symbol's own units so the page sizes it. CommandError when
// libzint refuses the text.
std::string code128_svg(std::string_view text);

// A square GS1 DataMatrix of the element string `bracketed` ("[01]…[17]…[10]…",
// libzint's form) as an SVG document like code128_svg's. CommandError when
// libzint refuses it (say a value outside GS1's character set).
std::string gs1_datamatrix_svg(std::string_view bracketed);

}  // namespace qalvex
