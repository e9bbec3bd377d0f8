// Option lists: the in-memory form of one set of key and value settings (the
// global options of a configuration, a connection's options, a template, a
// connection file, the local boot settings).
//
// A list has a scope mask and takes only keys that the option policy in force
// knows and whose scope shares a bit with the list's.  The terminal's policy
// is the option registry; the Windows programs put their own in force (with a
// version's option set (versionSpec), or none).  Keys compare ignoring ASCII case;
// a list never holds two equal keys; at most 90 options, in insertion order.
#pragma once

#include "stroka.h"
#include "vkvector.h"

class versionSpec;  // a terminal version's option set (Windows programs)

// One option.
struct configFileItem {
  stroka_base<char> name;
  stroka_base<unsigned short> value;

  configFileItem() = default;
  configFileItem(const char* name_, const unsigned short* value_) : name(name_), value(value_) {}
};

// Decides whether a key is an option, its scope bits and its canonical
// spelling.  The default policy is the option registry.
class optionPolicy {
 public:
  enum lookupResult {
    OPTION,   // an option: *scope and *canonical are set
    UNKNOWN,  // not an option; storing it is an internal error
    REFUSED,  // not an option; refused without a report
  };
  virtual ~optionPolicy() = default;
  // spec is the caller's version option set, or null.  canonical and scope
  // are never null; *canonical may be left null, meaning the key's spelling.
  virtual lookupResult lookup(const char* key, const versionSpec* spec, const char** canonical,
                              int* scope) const;
  // How a line of a configuration file being loaded is placed: as lookup
  // gives it (the default).  inConnection tells that a connection line was
  // read.  A policy may place the line without the version (it then sets
  // spec to null): the option is then stored as without one.
  virtual lookupResult placement(const char* key, const versionSpec*& spec, bool inConnection,
                                 const char** canonical, int* scope) const {
    (void)inConnection;
    return lookup(key, spec, canonical, scope);
  }
};

// The policy in force; setOptionPolicy(null) puts the registry back.
const optionPolicy& configOptionPolicy();
void setOptionPolicy(const optionPolicy* policy);

class optionList {
 public:
  static constexpr int capacity = 90;

  explicit optionList(int scope_ = 1) : scope(scope_) {}
  // An exact copy: the other list's scope and every option.
  optionList(const optionList& other);
  // Takes other's scope, empties this list, then adds other (+=).  A list
  // assigned to itself is kept as it is.
  optionList& operator=(const optionList& other);
  ~optionList() = default;

  // Stores value under name (a copy of at most 4096 units).  False for a key
  // the policy does not know (with an internal-error report), for a key of
  // another scope, and for a new key when the list is full (with an
  // internal-error report).  An existing option keeps its place and spelling.
  bool setOption(const char* name, const stroka_base<unsigned short>& value,
                 const versionSpec* spec = nullptr);
  bool setOption(const configFileItem& item) { return setOption(item.name, item.value); }

  // Removes the option of that name; false when there is none.
  bool removeOption(const char* name);
  // Removes option i; an index outside the list is an internal error.
  bool removeOptionAt(int i);
  // Removes every option.
  void clear() { items.clear(); }
  // Becomes an exact copy of other (its scope and every option, unchecked).
  void copyFrom(const optionList& other);

  // Copies the value of the option of that name into out; false (out
  // untouched) when there is none.
  bool isOptionSet(const char* name, stroka_base<unsigned short>& out) const;
  // The option of that name, or null.
  configFileItem* getOption(const char* name) const;
  // The index of the option of that name, or -1.
  int find(const char* name) const;

  // When the scopes share a bit, every option of other is set here in other's
  // order (each checked again); otherwise nothing.
  optionList& operator+=(const optionList& other);
  // When the scopes share a bit, every option named in other is removed here.
  optionList& operator-=(const optionList& other);

  int size() const { return items.count; }
  configFileItem* operator[](int i) const { return items[i]; }

  nospacesvect<configFileItem, capacity, true> items;
  int scope;
};
