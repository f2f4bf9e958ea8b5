// Rasterises the screen's fonts into one glyph atlas: a greyscale 8-bit BMP whose palette
// index is the coverage, and a text file of font and glyph metrics. Run by the build:
//   orv_glyphs REGULAR.ttf BOLD.ttf OUTDIR
// Output is deterministic for a given font file.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Pixel sizes rendered per weight; the app picks the nearest size and scales it.
const int kRegularSizes[] = {12, 16, 22, 30, 42, 60};
const int kBoldSizes[] = {12, 16, 22, 30, 42, 60, 84, 128};
constexpr int kAtlasWidth = 2048;
constexpr int kPad = 2;  // empty border round each glyph so filtering never bleeds

std::vector<Uint32> codepoints() {
  std::vector<Uint32> cps;
  for (Uint32 c = 32; c < 127; ++c) cps.push_back(c);
  for (Uint32 c : {0x00B7u, 0x00D7u, 0x2013u, 0x2014u, 0x2022u, 0x2026u, 0x2190u, 0x2191u, 0x2192u,
                   0x2193u, 0x21BBu, 0x25A0u, 0x25B6u, 0x25CFu, 0x266Au})
    cps.push_back(c);
  return cps;
}

struct Glyph {
  int font;
  Uint32 cp;
  int w = 0, h = 0;        // tight box
  int xoff = 0, yoff = 0;  // tight box relative to pen x and line top
  int advance = 0;
  std::vector<Uint8> cov;  // w * h coverage
  int x = 0, y = 0;        // place in the atlas
};

struct FontInfo {
  int bold, px, ascent, descent, lineskip;
};

bool renderFont(TTF_Font* font, int id, std::vector<Glyph>& out) {
  const SDL_Color white{255, 255, 255, 255};
  for (Uint32 cp : codepoints()) {
    if (!TTF_GlyphIsProvided32(font, cp)) continue;
    int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
    if (TTF_GlyphMetrics32(font, cp, &minx, &maxx, &miny, &maxy, &adv) != 0) continue;
    Glyph g;
    g.font = id;
    g.cp = cp;
    g.advance = adv;
    if (cp != ' ') {
      SDL_Surface* s = TTF_RenderGlyph32_Blended(font, cp, white);
      if (!s) return false;
      SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      if (!argb) return false;
      int x0 = argb->w, y0 = argb->h, x1 = -1, y1 = -1;
      auto alphaAt = [&](int x, int y) {
        const auto* row = static_cast<const Uint8*>(argb->pixels) + y * argb->pitch;
        return static_cast<Uint8>(reinterpret_cast<const Uint32*>(row)[x] >> 24);
      };
      for (int y = 0; y < argb->h; ++y)
        for (int x = 0; x < argb->w; ++x)
          if (alphaAt(x, y)) {
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
          }
      if (x1 >= 0) {
        g.w = x1 - x0 + 1;
        g.h = y1 - y0 + 1;
        // The render puts the pen at x = -minx when the glyph reaches left of it.
        g.xoff = x0 - (minx < 0 ? -minx : 0);
        g.yoff = y0;
        g.cov.resize(static_cast<size_t>(g.w * g.h));
        for (int y = 0; y < g.h; ++y)
          for (int x = 0; x < g.w; ++x)
            g.cov[static_cast<size_t>(y * g.w + x)] = alphaAt(x0 + x, y0 + y);
      }
      SDL_FreeSurface(argb);
    }
    out.push_back(std::move(g));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: orv_glyphs REGULAR.ttf BOLD.ttf OUTDIR\n");
    return 2;
  }
  if (TTF_Init() != 0) {
    std::fprintf(stderr, "orv_glyphs: %s\n", TTF_GetError());
    return 1;
  }
  std::vector<FontInfo> fonts;
  std::vector<Glyph> glyphs;
  auto addFont = [&](const char* path, int bold, int px) {
    TTF_Font* f = TTF_OpenFont(path, px);
    if (!f) {
      std::fprintf(stderr, "orv_glyphs: %s: %s\n", path, TTF_GetError());
      return false;
    }
    TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
    const int id = static_cast<int>(fonts.size());
    fonts.push_back({bold, px, TTF_FontAscent(f), TTF_FontDescent(f), TTF_FontLineSkip(f)});
    const bool ok = renderFont(f, id, glyphs);
    TTF_CloseFont(f);
    if (!ok) std::fprintf(stderr, "orv_glyphs: rendering failed: %s\n", TTF_GetError());
    return ok;
  };
  for (int px : kRegularSizes)
    if (!addFont(argv[1], 0, px)) return 1;
  for (int px : kBoldSizes)
    if (!addFont(argv[2], 1, px)) return 1;

  // Shelf packing, tallest first.
  std::vector<Glyph*> order;
  for (auto& g : glyphs)
    if (g.w > 0) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) {
    return a->h != b->h ? a->h > b->h : a->w > b->w;
  });
  int penX = 0, penY = 0, shelf = 0;
  for (Glyph* g : order) {
    const int w = g->w + 2 * kPad, h = g->h + 2 * kPad;
    if (penX + w > kAtlasWidth) {
      penX = 0;
      penY += shelf;
      shelf = 0;
    }
    g->x = penX + kPad;
    g->y = penY + kPad;
    penX += w;
    shelf = std::max(shelf, h);
  }
  const int height = (penY + shelf + 3) / 4 * 4;

  SDL_Surface* atlas =
      SDL_CreateRGBSurfaceWithFormat(0, kAtlasWidth, height, 8, SDL_PIXELFORMAT_INDEX8);
  if (!atlas) {
    std::fprintf(stderr, "orv_glyphs: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Color grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = {Uint8(i), Uint8(i), Uint8(i), 255};
  SDL_SetPaletteColors(atlas->format->palette, grey, 0, 256);
  SDL_memset(atlas->pixels, 0, static_cast<size_t>(atlas->pitch * atlas->h));
  for (const Glyph* g : order)
    for (int y = 0; y < g->h; ++y)
      std::copy_n(&g->cov[static_cast<size_t>(y * g->w)], g->w,
                  static_cast<Uint8*>(atlas->pixels) + (g->y + y) * atlas->pitch + g->x);

  const std::string dir = argv[3];
  if (SDL_SaveBMP(atlas, (dir + "/glyphs.bmp").c_str()) != 0) {
    std::fprintf(stderr, "orv_glyphs: %s\n", SDL_GetError());
    return 1;
  }
  SDL_FreeSurface(atlas);

  std::ofstream txt(dir + "/glyphs.txt");
  txt << "orvane-glyphs 1 " << kAtlasWidth << " " << height << "\n";
  for (std::size_t i = 0; i < fonts.size(); ++i)
    txt << "font " << i << " " << fonts[i].bold << " " << fonts[i].px << " " << fonts[i].ascent
        << " " << fonts[i].descent << " " << fonts[i].lineskip << "\n";
  for (const auto& g : glyphs)
    txt << "g " << g.font << " " << g.cp << " " << g.x << " " << g.y << " " << g.w << " " << g.h
        << " " << g.xoff << " " << g.yoff << " " << g.advance << "\n";
  if (!txt) {
    std::fprintf(stderr, "orv_glyphs: cannot write %s/glyphs.txt\n", dir.c_str());
    return 1;
  }
  TTF_Quit();
  return 0;
}
