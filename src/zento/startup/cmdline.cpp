/*
 * Turns the argument list into start-up options in two independent ways: ReadCommandLine goes by
 * the number and position of the arguments, ParseHttpsOptions by named flags. Both only fill and
 * return values.
 */
#include "zento/startup/cmdline.h"

#include "algoutils/numtext.h"

namespace zento {

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // Any other single argument leaves the defaults, a normal run on port 8000.
  if (args.size() == 1) {
    if (args[0] == "help") cl.mode = CommandLine::Mode::kHelp;
    if (args[0] == "maketokens") cl.mode = CommandLine::Mode::kMakeTokens;
    return cl;
  }
  if (args.size() >= 2) {
    cl.host = args[0];
    cl.port_arg = true;
    cl.port_text = args[1];
    auto n = algoutils::ParseWholeNumber(args[1]);
    // Text that is not a whole number, or does not fit an int, gives port 0; port_text keeps what
    // was typed.
    cl.port = n.ok() && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : 0;
  }
  return cl;
}

algoutils::Result<HttpsOptions> ParseHttpsOptions(const std::vector<std::string>& args,
                                                  HttpsOptions opts) {
  // Built before the loop changes opts, so it shows the defaults.
  const std::string usage =
      "Usage of zento:\n"
      "  -addr string\n\tHTTPS network address (default \"" + opts.addr + "\")\n"
      "  -certfile string\n\tcertificate PEM file (default \"" + opts.certfile + "\")\n"
      "  -keyfile string\n\tkey PEM file (default \"" + opts.keyfile + "\")\n";
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") break;
    // One and two dashes mean the same.
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    // Splits at the first equals sign, so -certfile=a=b gives the value a=b, and -addr= sets an
    // empty one.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    std::string* field = name == "addr"       ? &opts.addr
                         : name == "certfile" ? &opts.certfile
                         : name == "keyfile"  ? &opts.keyfile
                                              : nullptr;
    if (field == nullptr) {
      return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                              "flag provided but not defined: -" + name + "\n" + usage};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return algoutils::Error{std::make_error_code(std::errc::invalid_argument),
                                "flag needs an argument: -" + name + "\n" + usage};
      }
      // Takes the next argument as it is, even if it starts with a dash.
      value = args[++i];
    }
    *field = value;
  }
  return opts;
}

}  // namespace zento
