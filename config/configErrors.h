// What a bad configuration file means is not decided by the reader and the
// writer: they call the four error operations of iErrorLCFHandler and
// iErrorSCFHandler, which pass them to the error policy in force.
//
// Each program side has its own policy: the terminal's (errorHandlers_linux)
// stops the boot on a bad line and recovers a bad local boot settings file;
// the Windows programs supply theirs.  configPlatformErrorPolicy() is the
// policy of the platform file linked in; a program or a test may put another
// in force with setConfigErrorPolicy().
#pragma once

#include "configIO.h"

class anytextConfigFile;

class configErrorPolicy {
 public:
  virtual ~configErrorPolicy() = default;
  // The file could not be opened or read.
  virtual bool loadError(const configPath& path, const char* text) const;
  // The reader's current line is bad (invalid, refused, or data left over).
  virtual bool loadLineError(const configPath& path, anytextConfigFile& reader) const;
  // The file could not be created, written or put in place.
  virtual bool saveError(const configPath& path, const char* text) const;
  // A line could not be written, or cannot be written faithfully.
  virtual bool saveLineError(const configPath& path, const unsigned short* line) const;
  // The base operations give an internal-error report and false.
};

// The policy of the platform file linked into the program.
const configErrorPolicy& configPlatformErrorPolicy();
// Puts policy in force; null puts the platform's back.
void setConfigErrorPolicy(const configErrorPolicy* policy);
// The policy in force.
const configErrorPolicy& configErrors();

// Base of the loader CL: no data, no virtual operations.
class iErrorLCFHandler {
 public:
  bool loadError(const configPath& path, const char* text) const {
    return configErrors().loadError(path, text);
  }
  bool loadLineError(const configPath& path, anytextConfigFile& reader) const {
    return configErrors().loadLineError(path, reader);
  }
};

// Base of the saver CS: no data, no virtual operations.
class iErrorSCFHandler {
 public:
  bool saveError(const configPath& path, const char* text) const {
    return configErrors().saveError(path, text);
  }
  bool saveLineError(const configPath& path, const unsigned short* line) const {
    return configErrors().saveLineError(path, line);
  }
};
