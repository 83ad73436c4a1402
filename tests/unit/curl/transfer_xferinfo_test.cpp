// route_xferinfo hands the script the handle and libcurl's four 64-bit totals:
// integers while they fit in the host's 32 bits, floats past that (a 5 GiB
// download is 5368709120.0, not its low 32 bits), and a non-zero result aborts.
#include <gtest/gtest.h>

#include <vector>

#include "runtime.h"
#include "transfer.h"

namespace {

// What the probe function received, and what it answers.
struct probe_call {
  std::vector<int> types;
  std::vector<double> values;
};
std::vector<probe_call> calls;
kval *answer = nullptr;  // null: the function returns nothing

void probe(INTERNAL_FUNCTION_PARAMETERS) {
  kval **args[5];
  ASSERT_EQ(ht, 5);
  ASSERT_EQ(kovo_get_parameters_ex(5, &args[0], &args[1], &args[2], &args[3], &args[4]), SUCCESS);
  probe_call call;
  for (kval **arg : args) {
    call.types.push_back(K_TYPE_P(*arg));
    call.values.push_back(K_TYPE_P(*arg) == IS_DOUBLE ? K_DVAL_P(*arg) : K_LVAL_P(*arg));
  }
  calls.push_back(call);
  if (answer != nullptr) {
    *return_value = *answer;
    kval_copy_ctor(return_value);
  }
}

class XferinfoRoute : public testing::Test {
 protected:
  void SetUp() override {
    tarsk::request_startup();
    tarsk::register_native({"xferinfo_probe", probe, nullptr, 0, 0});
    calls.clear();
    ch = kcurl::new_transfer_handle();
    kcurl::progress_route *route = ch->routes->xferinfo;
    route->function = kovo_new_kval();
    KVAL_STRINGL(route->function, "xferinfo_probe", 14);
    route->call_cache = empty_fcall_info_cache;
    route->mode = kcurl::ROUTE_USER;
    ch->progress_reports = true;
  }
  void TearDown() override {
    if (answer != nullptr) _kval_ptr_dtor(&answer);
    kovo_rsrc_list_entry entry{ch, 0, 1};
    kcurl::release_transfer_handle(&entry);
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory left behind";
  }

  kcurl::transfer_handle *ch = nullptr;
};

TEST_F(XferinfoRoute, TotalsPast32BitsArriveAsFloats) {
  constexpr curl_off_t gib = curl_off_t{1} << 30;
  struct row {
    curl_off_t total;
    int type;
  };
  const row rows[] = {
      {0, IS_LONG},
      {INT32_MAX, IS_LONG},
      {curl_off_t{INT32_MAX} + 1, IS_DOUBLE},
      {4 * gib + 1, IS_DOUBLE},
      {5 * gib, IS_DOUBLE},
  };
  for (const row &r : rows) {
    calls.clear();
    EXPECT_EQ(kcurl::route_xferinfo(ch, r.total, r.total, r.total, r.total), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].types[0], IS_RESOURCE) << "the handle comes first";
    for (size_t i = 1; i < 5; ++i) {
      EXPECT_EQ(calls[0].types[i], r.type) << r.total;
      EXPECT_EQ(calls[0].values[i], static_cast<double>(r.total));
    }
  }
  // The four totals keep their order: download total, downloaded, upload
  // total, uploaded.
  calls.clear();
  kcurl::route_xferinfo(ch, 5 * gib, 4 * gib + 1, 3, 4);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].values, (std::vector<double>{0, 5.0 * gib, 4.0 * gib + 1, 3, 4}));
}

TEST_F(XferinfoRoute, NonZeroResultAborts) {
  struct row {
    kval *result;
    int expected;
  };
  kval *none = nullptr;
  kval *zero = kovo_new_kval();
  KVAL_LONG(zero, 0);
  kval *yes = kovo_new_kval();
  KVAL_BOOL(yes, 1);
  kval *text = kovo_new_kval();
  KVAL_STRINGL(text, "7", 1);
  for (const row &r : {row{none, 0}, row{zero, 0}, row{yes, 1}, row{text, 1}}) {
    answer = r.result;
    EXPECT_EQ(kcurl::route_xferinfo(ch, 1, 1, 0, 0), r.expected);
  }
  answer = nullptr;
  for (kval *cell : {zero, yes, text}) _kval_ptr_dtor(&cell);
  ch->routes->xferinfo->mode = kcurl::route_mode{};  // as a fresh route starts
  calls.clear();
  EXPECT_EQ(kcurl::route_xferinfo(ch, 1, 1, 0, 0), CURL_PROGRESSFUNC_CONTINUE)
      << "libcurl's own meter without a function";
  EXPECT_TRUE(calls.empty()) << "no function without ROUTE_USER";
}

// Once the request is ending (here exit(); a signal ends it the same way)
// every report aborts the transfer, and no script function runs.
TEST_F(XferinfoRoute, EndingRequestAborts) {
  for (bool reports : {true, false}) {
    ch->progress_reports = reports;
    tarsk::request_exit(130);
    EXPECT_EQ(kcurl::route_xferinfo(ch, 1, 1, 0, 0), 1);
  }
  EXPECT_TRUE(calls.empty());
}

}  // namespace
