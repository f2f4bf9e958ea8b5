#include "screen/draw/glyph_atlas.h"

#include <sstream>

#include "base/utf8.h"

namespace orv::screen {

const GlyphInfo* FontFace::find(unsigned cp) const {
  auto it = glyphs.find(cp);
  if (it != glyphs.end()) return &it->second;
  it = glyphs.find('?');
  return it == glyphs.end() ? nullptr : &it->second;
}

bool GlyphAtlas::parse(std::istream& in, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    faces_.clear();
    return false;
  };
  std::string magic;
  int version = 0;
  if (!(in >> magic >> version >> width_ >> height_) || magic != "orvane-glyphs" || version != 1)
    return fail("not a glyph metrics file");
  std::string line;
  int lineNo = 1;
  std::getline(in, line);
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "font") {
      std::size_t id = 0;
      int bold = 0;
      FontFace f;
      if (!(ls >> id >> bold >> f.px >> f.ascent >> f.descent >> f.lineskip) || id != faces_.size())
        return fail("bad font line " + std::to_string(lineNo));
      f.bold = bold != 0;
      faces_.push_back(std::move(f));
    } else if (tag == "g") {
      std::size_t font = 0;
      unsigned cp = 0;
      GlyphInfo g;
      if (!(ls >> font >> cp >> g.x >> g.y >> g.w >> g.h >> g.xoff >> g.yoff >> g.advance) ||
          font >= faces_.size() || g.x < 0 || g.y < 0 || g.x + g.w > width_ || g.y + g.h > height_)
        return fail("bad glyph line " + std::to_string(lineNo));
      faces_[font].glyphs[cp] = g;
    } else {
      return fail("unknown line " + std::to_string(lineNo));
    }
  }
  if (faces_.empty()) return fail("no fonts");
  return true;
}

const FontFace* GlyphAtlas::pick(bool bold, double px) const {
  const FontFace* best = nullptr;
  const FontFace* largest = nullptr;
  for (const auto& f : faces_) {
    if (f.bold != bold) continue;
    if (!largest || f.px > largest->px) largest = &f;
    // Slightly smaller faces are fine: scaling down by a few percent keeps them sharp.
    if (f.px >= px * 0.92 && (!best || f.px < best->px)) best = &f;
  }
  return best ? best : largest;
}

double GlyphAtlas::measure(const std::string& text, bool bold, double px) const {
  const FontFace* f = pick(bold, px);
  if (!f) return 0;
  double w = 0;
  for (unsigned cp : decodeUtf8(text))
    if (const GlyphInfo* g = f->find(cp)) w += g->advance;
  return w * px / f->px;
}

}  // namespace orv::screen
