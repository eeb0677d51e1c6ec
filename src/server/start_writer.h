#pragma once

namespace ltf {

// Writes the start page's data file config.json: the program's version and
// the name and local URL of every valid website.
class StartWriter {
public:
    void save();
};

} // namespace ltf
