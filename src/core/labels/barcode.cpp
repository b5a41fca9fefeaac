/*
 * Turns text into a Code 128 barcode by having libzint lay it out as vector rectangles, then
 * joining those into a single SVG path. A failure at either libzint step leaves as CommandError,
 * so no partial SVG is returned.
 */
#include "labels/barcode.h"

#include <zint.h>

#include <cstdio>
#include <memory>

#include "error.h"

namespace qalvex {

namespace {

// Frees the symbol on every exit, including the throws.
struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Four significant digits without trailing zeros: 20.0 gives "20", 35.5 gives "35.5".
std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string code128_svg(std::string_view text) {
  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) throw CommandError("libzint: out of memory");
  symbol->symbology = BARCODE_CODE128;
  symbol->show_hrt = 0;
  symbol->whitespace_width = 10;  // Code 128's quiet zone on each side
  symbol->height = 20;
  // The length is passed explicitly, so the text needs no terminating null.
  const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                                   static_cast<int>(text.size()), 0);
  // Codes below ZINT_ERROR are warnings, and drawing goes on.
  if (rc >= ZINT_ERROR) throw CommandError(std::string("libzint: ") + symbol->errtxt);
  // Owned by the symbol, so valid only while it lives.
  const zint_vector* v = symbol->vector;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
  svg += number(v->width);
  svg += ' ';
  svg += number(v->height);
  svg += "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Each bar as a closed path: M x y h width v height h -width z.
  for (const zint_vector_rect* r = v->rectangles; r; r = r->next) {
    // Used twice, so the left edge closes exactly: x 10, y 0, width 2, height 40 gives "M10
    // 0h2v40h-2z".
    const std::string width = number(r->width);
    svg += 'M';
    svg += number(r->x);
    svg += ' ';
    svg += number(r->y);
    svg += 'h';
    svg += width;
    svg += 'v';
    svg += number(r->height);
    svg += "h-";
    svg += width;
    svg += 'z';
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace qalvex
