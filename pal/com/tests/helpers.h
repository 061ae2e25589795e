// Helpers of the COM area's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pal/com/tests/test_interfaces.h"

namespace comtest {

// The Windows form of the path of a file beside the test program.
std::wstring beside_test_program(const std::string& name);

// Registers the test server as the class's LocalServer32, with extra flags.
// A class other than CLSID_TestServer is registered by the server under its
// own identifier, so that tests of one process never share a server.
void register_local_server(REFCLSID clsid, const std::wstring& flags = L"");
void register_inproc_server(REFCLSID clsid, const std::wstring& path);

// A test that runs in a single-threaded apartment.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Creates the test server's object, asking for T.
template <class T>
HRESULT create_remote(CComPtr<T>& out, REFCLSID clsid = CLSID_TestServer) {
  return out.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER);
}

}  // namespace comtest
