// Resources: the request's list of counted (pointer, type) entries, numbered
// from 1 and never reused within a request, and the registered types.
#include "internal.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

struct resource_type {
  rsrc_dtor_func_t dtor;
  std::string name;
  int module_number;
  int sweep_level;  // see tarsk_set_resource_sweep_level
};

// Types are numbered from 1; index 0 is unused.
std::vector<resource_type> &types() {
  static std::vector<resource_type> list(1);
  return list;
}

// Entries by number; index 0 is unused. A dead entry has refcount 0.
std::vector<kovo_rsrc_list_entry> entries(1);

kovo_rsrc_list_entry *live_entry(int id) {
  if (id <= 0 || static_cast<size_t>(id) >= entries.size()) return nullptr;
  kovo_rsrc_list_entry *e = &entries[static_cast<size_t>(id)];
  return e->refcount > 0 ? e : nullptr;
}

// Marks the entry dead first, so a destructor that drops the same number
// again finds nothing, then runs the type's destructor on a copy (the
// destructor may add entries, which can move the list).
void destroy_entry(int id) {
  kovo_rsrc_list_entry copy = entries[static_cast<size_t>(id)];
  entries[static_cast<size_t>(id)].refcount = 0;
  entries[static_cast<size_t>(id)].ptr = nullptr;
  auto &t = types();
  if (copy.type > 0 && static_cast<size_t>(copy.type) < t.size() &&
      t[static_cast<size_t>(copy.type)].dtor != nullptr)
    t[static_cast<size_t>(copy.type)].dtor(&copy);
}

int sweep_level(const kovo_rsrc_list_entry &e) {
  const auto &t = types();
  return e.type > 0 && static_cast<size_t>(e.type) < t.size()
             ? t[static_cast<size_t>(e.type)].sweep_level
             : 0;
}

// The highest sweep level among live entries, or -1 when none is left.
int top_live_level() {
  int top = -1;
  for (size_t id = 1; id < entries.size(); ++id)
    if (entries[id].refcount > 0) top = std::max(top, sweep_level(entries[id]));
  return top;
}

}  // namespace

void tarsk_set_resource_sweep_level(int type, int level) {
  auto &t = types();
  if (type > 0 && static_cast<size_t>(type) < t.size() && level >= 0)
    t[static_cast<size_t>(type)].sweep_level = level;
}

int kovo_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t, const char *type_name,
                                      int module_number) {
  types().push_back({ld, type_name != nullptr ? type_name : "Unknown", module_number, 0});
  return static_cast<int>(types().size() - 1);
}

int kovo_register_resource(kval *rsrc_result, void *rsrc_pointer, int rsrc_type) {
  entries.push_back({rsrc_pointer, rsrc_type, 1});
  int id = static_cast<int>(entries.size() - 1);
  if (rsrc_result != nullptr) KVAL_RESOURCE(rsrc_result, id);
  return id;
}

void *kovo_fetch_resource(kval **passed_id, int default_id, const char *resource_type_name,
                          int *found_resource_type, int num_resource_types, ...) {
  const char *name = resource_type_name != nullptr ? resource_type_name : "Unknown";
  int id = default_id;
  if (default_id == -1) {
    if (passed_id == nullptr || *passed_id == nullptr || K_TYPE_P(*passed_id) != IS_RESOURCE) {
      tarsk::report(E_WARNING, "supplied argument is not a valid %s resource", name);
      return nullptr;
    }
    id = K_RESVAL_P(*passed_id);
  }
  kovo_rsrc_list_entry *e = live_entry(id);
  if (e == nullptr) {
    tarsk::report(E_WARNING, "supplied resource is not a valid %s resource", name);
    return nullptr;
  }
  va_list ap;
  va_start(ap, num_resource_types);
  bool match = false;
  for (int i = 0; i < num_resource_types && !match; ++i) match = va_arg(ap, int) == e->type;
  va_end(ap);
  if (!match) {
    tarsk::report(E_WARNING, "supplied argument is not a valid %s resource", name);
    return nullptr;
  }
  if (found_resource_type != nullptr) *found_resource_type = e->type;
  return e->ptr;
}

void *kovo_list_find(int id, int *type) {
  kovo_rsrc_list_entry *e = live_entry(id);
  if (type != nullptr) *type = e != nullptr ? e->type : -1;
  return e != nullptr ? e->ptr : nullptr;
}

int _kovo_list_addref(int id) {
  kovo_rsrc_list_entry *e = live_entry(id);
  if (e == nullptr) return FAILURE;
  ++e->refcount;
  return SUCCESS;
}

int _kovo_list_delete(int id) {
  kovo_rsrc_list_entry *e = live_entry(id);
  if (e == nullptr) return FAILURE;
  if (--e->refcount == 0) {
    ++e->refcount;  // destroy_entry marks it dead itself
    destroy_entry(id);
  }
  return SUCCESS;
}

const char *kovo_rsrc_list_get_rsrc_type(int id) {
  kovo_rsrc_list_entry *e = live_entry(id);
  if (e == nullptr || e->type <= 0 || static_cast<size_t>(e->type) >= types().size())
    return nullptr;
  return types()[static_cast<size_t>(e->type)].name.c_str();
}

namespace tarsk {

void destroy_all_resources() {
  // What is left is kept by counts that script values can no longer give
  // back (a reference cycle), or by other entries' records. The holders go
  // first, so that none of them outlives what it holds: level by level from
  // the highest, newest first within a level. A destructor gives back the
  // counts its record held (those entries may go at once) and may create
  // entries, which the next round takes.
  for (int level = top_live_level(); level >= 0; level = top_live_level()) {
    for (size_t id = entries.size() - 1; id > 0; --id)
      if (entries[id].refcount > 0 && sweep_level(entries[id]) == level)
        destroy_entry(static_cast<int>(id));
  }
  entries.assign(1, kovo_rsrc_list_entry{});
}

bool forget_resource(int id) {
  kovo_rsrc_list_entry *e = live_entry(id);
  if (e == nullptr) return false;
  e->refcount = 0;
  e->ptr = nullptr;
  return true;
}

}  // namespace tarsk
