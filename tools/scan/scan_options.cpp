/*
 * Turns command-line arguments into ScanOptions and supplies the texts shown to the user.
 * ParseCommandLine goes through the arguments once: it splits off a value, checks it with the
 * small parsers here or those of the page cleanup, and stops at the first error. Optional fields
 * left empty mean that the option was not given, which also serves to detect repeats. Rules that
 * involve several options are checked after the loop, when all of them are known.
 */
#include "tools/scan/scan_options.h"

#include "tools/scan/page_cleanup.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace fvscan {
namespace {

// The resolutions the settings documents can name.
constexpr unsigned kMaxDpi = 9600;

std::optional<FeederCheck> ParseFeederCheck(const std::string& text) {
  if (text == "off") return FeederCheck::Off;
  if (text == "stop") return FeederCheck::Stop;
  if (text == "continue") return FeederCheck::Continue;
  return std::nullopt;
}

// Accepts plain decimal digits from 1 to kMaxDpi. "300dpi" stops before the end, "-1" and empty
// text do not parse, and a number too large for unsigned gives an error code. On failure dpi may
// already have been changed.
bool ParseDpi(const std::string& text, unsigned& dpi) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, dpi);
  return ec == std::errc() && ptr == end && dpi >= 1 && dpi <= kMaxDpi;
}

}  // namespace

const char* ModeName(ColourMode mode) {
  switch (mode) {
    case ColourMode::Color: return "color";
    case ColourMode::Gray: return "gray";
    case ColourMode::Mono: return "mono";
  }
  // Reached only by a value that is not one of the enumerators.
  return "?";
}

// Makes text fit for a terminal line: control bytes become visible escapes, so a newline shows as
// \x0A. The limit counts bytes of the input, and an escaped byte adds four characters to the
// result.
std::string Shown(std::string_view text, std::size_t longest) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    // Without the cast, bytes of UTF-8 text could be negative as char and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > longest) shown += "...";
  return shown;
}

const char* FeederCheckName(FeederCheck check) {
  switch (check) {
    case FeederCheck::Off: return "off";
    case FeederCheck::Stop: return "stop";
    case FeederCheck::Continue: return "continue";
  }
  return "?";
}

Road DefaultRoad() { return Road::Hal; }

// Fields without a parameter keep the initial values of ScanOptions; the "default" for clean is
// set by ParseCommandLine alone.
ScanOptions Options(std::optional<Sides> sides, std::optional<ColourMode> mode, std::optional<unsigned> dpi,
                    bool jpeg) {
  ScanOptions o;
  o.sides = sides;
  o.mode = mode;
  o.dpi = dpi;
  o.jpeg = jpeg;
  return o;
}

// The option names and value lists are repeated here by hand and have to change together with
// ParseCommandLine.
std::string UsageText() {
  return "usage: fv-scan [options] OUTPUT-FOLDER\n"
         "Scans the sheets in the scanner's feeder and writes every side as an image file.\n"
         "  --device PATH          scan from this device (default: the first scanner found)\n"
         "  --duplex | --simplex   both sides of each sheet, or the front only\n"
         "  --mode color|gray|mono colour, grey or black-and-white images\n"
         "  --dpi N                resolution in dots per inch\n"
         "  --jpeg                 colour and grey images as JPEG files (default: PNG)\n"
         "  --double-feed off|stop|continue\n"
         "                         detect sheets fed together: stop the job, or name the\n"
         "                         sheet and go on\n"
         "  --dog-ear off|stop|continue\n"
         "                         detect folded corners in the same way\n"
         "  --hal                  scan through the in-process HAL and the HAL service\n"
         "                         (the default; run fv-scan-setup once for the scanner)\n"
         "  --direct               scan straight through the driver library (for diagnosis)\n"
         "  --clean LIST           clean every side: default (deskew,border,blank,colour,orient), none,\n"
         "                         or a comma list of deskew, border, holes, blank, colour, orient\n"
         "  --language NAME        the language orientation reads: ja, en, de, fr, it, es or pt\n"
         "                         (default: the user's locale)\n"
         "  --help                 show this text\n"
         "Options not given keep the scanner's current settings.\n";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  ScanOptions& o = parsed.options;
  o.clean = "default";
  // Returns a copy of parsed, so a failed result also carries the options read up to the error.
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };
  bool deviceGiven = false;
  bool outputGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name.rfind("--", 0) == 0) {
      // Splits at the first equals sign, so "--device=a=b" gives the value "a=b". "--dpi=" has an
      // empty value, which differs from no value and is left to the option's own check.
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    } else if (!name.empty() && name[0] == '-' && name != "-h") {
      // A lone "-" ends here as well, so an output folder whose name begins with a dash has to be
      // given as "./-name".
      return fail("unknown option " + Shown(name));
    }
    const bool takesValue = name == "--device" || name == "--mode" || name == "--dpi" || name == "--double-feed" ||
                            name == "--dog-ear" || name == "--clean" || name == "--language";
    if (takesValue && !value) {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      // The next argument is taken whatever it looks like: in "--mode --jpeg" the text "--jpeg"
      // becomes the mode and is refused there.
      value = args[++i];
    } else if (!takesValue && value) {
      return fail(name + " takes no value");
    }

    if (name == "--help" || name == "-h") {
      // Parsing goes on, so a mistake later in the line is still reported as an error.
      parsed.help = true;
    } else if (name == "--device") {
      if (deviceGiven) return fail("--device given twice");
      if (value->empty()) return fail("--device needs a device path");
      deviceGiven = true;
      o.device = *value;
    } else if (name == "--duplex" || name == "--simplex") {
      if (o.sides) return fail("give one of --duplex and --simplex, once");
      o.sides = name == "--duplex" ? Sides::Duplex : Sides::Simplex;
    } else if (name == "--mode") {
      if (o.mode) return fail("--mode given twice");
      if (*value == "color")
        o.mode = ColourMode::Color;
      else if (*value == "gray")
        o.mode = ColourMode::Gray;
      else if (*value == "mono")
        o.mode = ColourMode::Mono;
      else
        return fail("--mode takes color, gray or mono, not '" + Shown(*value) + "'");
    } else if (name == "--dpi") {
      if (o.dpi) return fail("--dpi given twice");
      unsigned dpi = 0;
      if (!ParseDpi(*value, dpi)) return fail("--dpi takes a number of dots per inch, not '" + Shown(*value) + "'");
      o.dpi = dpi;
    } else if (name == "--clean") {
      // Parsed only to check it; the text itself is stored. Given twice, the last list counts,
      // since clean starts out filled and cannot show a repeat.
      if (!ParseCleanupSteps(*value))
        return fail("--clean takes default, none or a list of deskew, border, holes, blank, colour, orient, not '" +
                    Shown(*value) + "'");
      o.clean = *value;
    } else if (name == "--language") {
      if (!o.language.empty()) return fail("--language given twice");
      // Empty is refused separately, because LocaleOfLanguage would take it as a request for the
      // user's locale.
      if (value->empty() || !LocaleOfLanguage(*value))
        return fail("--language takes ja, en, de, fr, it, es or pt, not '" + Shown(*value) + "'");
      o.language = *value;
    } else if (name == "--jpeg") {
      o.jpeg = true;
    } else if (name == "--double-feed" || name == "--dog-ear") {
      // The reference lets both options share the repeat check and the parsing, with name making
      // the messages fit.
      std::optional<FeederCheck>& check = name == "--double-feed" ? o.doubleFeed : o.dogEar;
      if (check) return fail(name + " given twice");
      check = ParseFeederCheck(*value);
      if (!check) return fail(name + " takes off, stop or continue, not '" + Shown(*value) + "'");
    } else if (name == "--direct" || name == "--hal") {
      if (o.road) return fail("give one of --hal and --direct, once");
      o.road = name == "--hal" ? Road::Hal : Road::Direct;
    } else if (name.rfind("--", 0) == 0) {
      // Only a name without a value gets here; "--foo=1" was already refused above as taking no
      // value.
      return fail("unknown option " + Shown(name));
    } else {
      if (outputGiven) return fail("one output folder only ('" + Shown(o.output) + "' and '" + Shown(name) + "')");
      // An empty argument does not start with a dash and so arrives here as a folder name.
      if (name.empty()) return fail("the output folder is empty");
      outputGiven = true;
      o.output = name;
    }
  }
  // Comes before the remaining checks, so that help works without an output folder.
  if (parsed.help) return parsed;
  if (!outputGiven) return fail("no output folder given");
  // Without --mode the optional is empty and compares unequal to Mono, so the scanner's current
  // mode is not judged here.
  if (o.jpeg && o.mode == ColourMode::Mono) return fail("--jpeg needs --mode color or gray");
  return parsed;
}

}  // namespace fvscan
