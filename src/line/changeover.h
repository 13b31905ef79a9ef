// One changeover of the line: the steps of apply and what each found, so that the line's
// changeover message and the report say exactly what happened to every sensor.
#pragma once

#include "line/options.h"
#include "line/session.h"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace line {

// The recipe text a set-back's writes carry: the name and " (set back)", the name cut
// short (with "…") where both would exceed the 64 characters a write's recipe may have.
std::string SetBackName(const std::string& recipe);
// Whether a changeover message holds the line: running and not past its expiry at `now`
// (seconds since the epoch).
bool HoldsLine(const QJsonObject& c, double now);

// Who holds the line by its running changeover message, in one sentence.
std::string LineHolder(const QJsonObject& c);

class Changeover {
  public:
    Changeover(const Options& o, const Recipe& r, Session& s, std::FILE* out);
    // The blocks to write made from the blocks read before (a teach: each sensor's proposal
    // in its present block), not taken from the recipe; the changeover message says it is
    // a teach, and `json` (members, without braces) goes into the --json answer.
    using Compose = std::function<Block(const std::string& id, const Block& before)>;
    void teach(Compose compose, std::string json);
    // The whole changeover; the exit code.
    int run();

  private:
    // The line is ours, or `holder` says who has it ("" with a broker failure).
    bool claim(std::string& holder);
    // The line given back unchanged (nothing was written): the message from before.
    void release();
    bool readBefore();
    void writeRecipe();
    void setBack();
    int abandon(); // a second stop signal
    int finish();
    void said(int count);
    void note(const std::string& id, const std::string& text);
    std::string message(const std::string& result, bool interrupted) const;
    std::string why(const Request& q) const;
    std::vector<Request> writes(const std::map<std::string, Block>& blocks,
                                const std::string& recipe) const;
    std::vector<Request> reads(const std::set<std::string>& ids) const;

    const Options& o_;
    Recipe r_; // with a teach, its blocks are made once the blocks before are read
    Compose compose_;
    std::string teachJson_;
    std::string label() const; // "recipe NAME", or the teach's name
    Session& s_;
    std::FILE* out_;
    std::string id_, started_, expires_;
    std::optional<QJsonObject> previous_; // the line's changeover message before this one
    std::map<std::string, Block> before_;
    std::map<std::string, std::string> failed_; // by sensor: what went wrong
    std::size_t writeFailures_ = 0;
    std::set<std::string> touched_;       // the recipe reached them, or may have
    std::set<std::string> setBack_;       // set back, verified
    std::set<std::string> unchanged_;     // found holding their old block
    std::set<std::string> othersChanged_; // written by someone else since: left alone
    std::set<std::string> leftChanged_;   // (may) hold this recipe, not set back
    int code_ = 0;
};

} // namespace line
