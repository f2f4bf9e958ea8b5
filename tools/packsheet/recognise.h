// How intelligible a pack's vocals are: a speech recogniser (pocketsphinx, with a grammar of
// the pack's own words) on the vocal loop and on the same words spoken plainly by the same
// voice, each scored by its word error rate against the words the loop sings.
#pragma once

#include <string>
#include <vector>

#include "tools/loopgen/speech.h"
#include "tools/packsheet/analysis.h"

namespace orv::packsheet {

// Word error rate of `heard` against `said`: the word-level edit distance over the number of
// words said.
double wordErrorRate(const std::vector<std::string>& said, const std::vector<std::string>& heard);

// What pocketsphinx hears in a mono signal at the pack's rate, restricted to the words of
// `vocabulary` (in any order and number). False when pocketsphinx or its English model is
// missing or fails.
bool recognise(const std::vector<double>& mono, const std::vector<std::string>& vocabulary,
               std::vector<std::string>& heard);

struct VocalCheck {
  std::string loop;                // name of the vocal loop
  std::vector<std::string> words;  // what it sings, twice over
  std::string heardSung, heardPlain;
  double sungWer = 0, plainWer = 0;
  bool measured = false;  // false without pocketsphinx or espeak-ng
};
// Checks the loop `a` that sings `words`, played twice, against the same words twice spoken
// plainly by `voice`.
VocalCheck checkVocal(const std::string& loop, const Audio& a,
                      const std::vector<std::string>& words, const loopgen::Utterance& voice);

}  // namespace orv::packsheet
