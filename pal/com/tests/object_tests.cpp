// Building objects: counting, aggregation, class factories, connection
// points and the global interface table.
#include <gtest/gtest.h>

#include <thread>

#include "pal/com/tests/helpers.h"

namespace {

// The destructor is protected and not virtual, so nobody can delete an object through the
// interface; its life ends through Release.
struct ISample : IUnknown {
  virtual HRESULT Value(LONG* out) = 0;

 protected:
  ~ISample() = default;
};
struct ISink : IUnknown {
  virtual HRESULT Fired(LONG value) = 0;

 protected:
  ~ISink() = default;
};

}  // namespace

// Placed at global scope, which is why the unnamed namespace closes before these two lines and
// opens again after them.
FV_INTERFACE_ID(ISample, "{A1B2C3D4-0000-4000-8000-000000000001}");
FV_INTERFACE_ID(ISink, "{A1B2C3D4-0000-4000-8000-000000000002}");

namespace {

// Counts living Sample objects. The tests compare it with exact numbers, so each test must bring
// it back to 0 before it ends. The final-release counter only grows and is reset by the test that
// reads it.
int g_alive = 0;
int g_final_releases = 0;

// Stays abstract: it supplies the interface list and the construction hooks, while
// ComObject<Sample> adds QueryInterface, AddRef and Release.
class Sample : public ISample {
 public:
  Sample() { ++g_alive; }
  ~Sample() { --g_alive; }
  HRESULT InternalQueryInterface(REFIID iid, void** out) { return pal::com::query_interfaces<ISample>(this, iid, out); }
  HRESULT FinalConstruct() { return fail_construct ? E_OUTOFMEMORY : S_OK; }
  void FinalRelease() {
    ++g_final_releases;
    // Counting up and down here must not destroy the object twice.
    AddRef();
    // Takes the count back to where it stood when FinalRelease began. If that started a second
    // teardown, g_final_releases would pass 1 and the test would notice.
    Release();
  }
  HRESULT Value(LONG* out) override {
    *out = 7;
    return S_OK;
  }
  // Static, because the object does not exist yet when a test has to choose that its construction
  // fails.
  static inline bool fail_construct = false;
};

class NotAggregatable : public ISample {
 public:
  // Makes ComObject refuse an outer object even when IUnknown is asked for, which it accepts for
  // Sample.
  static constexpr bool aggregatable = false;
  HRESULT InternalQueryInterface(REFIID iid, void** out) { return pal::com::query_interfaces<ISample>(this, iid, out); }
  HRESULT Value(LONG* out) override {
    *out = 1;
    return S_OK;
  }
};

// An outer object that counts the references that reach it.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown) {
      *out = this;
      AddRef();
      return S_OK;
    }
    // Without an inner object everything but IUnknown is refused. The connection point test relies
    // on this to offer an Outer as an unsuitable sink.
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes, as these objects live on the stack and the tests read refs afterwards.
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST(ComObject, CountsAndRunsItsFinalSteps) {
  g_final_releases = 0;
  CComPtr<ISample> sample;
  ASSERT_EQ(pal::com::ComObject<Sample>::create(nullptr, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&sample)),
            S_OK);
  EXPECT_EQ(g_alive, 1);
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The interface and the unknown must lead to one identity, even if the pointers differ.
  EXPECT_TRUE(sample.IsEqualObject(unknown));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(sample->QueryInterface(pal::com::uuid_of<ISink>(), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Two references are held, so both must go before the object ends and FinalRelease runs its
  // single time.
  sample = nullptr;
  unknown = nullptr;
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(g_final_releases, 1);

  Sample::fail_construct = true;
  void* out = nullptr;
  // The constructor has already raised g_alive when FinalConstruct fails, so a count of 0
  // afterwards shows that the half-built object was destroyed.
  EXPECT_EQ(pal::com::ComObject<Sample>::create(nullptr, pal::com::uuid_of<ISample>(), &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_alive, 0);
  // The flag is shared by all Sample objects; left set, it would make every later creation in the
  // program fail.
  Sample::fail_construct = false;
}

// Follows two separate counts. The outer count goes from 1 to 2 with sample, to 3 with identity,
// and back to 1 as both are released. The inner unknown has its own count, so the object is still
// alive at that point and ends only with the inner Release.
TEST(ComObject, AggregatedObjectDelegatesToItsOuterObject) {
  Outer outer;
  void* out = nullptr;
  // Only the inner unknown may be asked for at creation.
  EXPECT_EQ(pal::com::ComObject<Sample>::create(&outer, pal::com::uuid_of<ISample>(), &out), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(pal::com::ComObject<Sample>::create(&outer, IID_IUnknown, &out), S_OK);
  outer.inner = static_cast<IUnknown*>(out);

  ISample* sample = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&sample)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface counts in the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking the inner object's interface for IUnknown must give the outer object, or the aggregate
  // would show two identities.
  EXPECT_EQ(identity, &outer);
  identity->Release();
  sample->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(g_alive, 1);
  outer.inner->Release();
  EXPECT_EQ(g_alive, 0);

  EXPECT_EQ(pal::com::ComObject<NotAggregatable>::create(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
}

// Has the signature that ClassFactory calls, and also serves later tests as a short way to make a
// Sample.
HRESULT create_sample(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<Sample>::create(outer, iid, out);
}

// A dual interface called through its method table only: no type
// information and no Invoke, and IDispatch is answered by the object.
class TableOnlyScanner : public pal::com::DispatchByTable<ITestScanner> {
 public:
  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<ITestScanner>(this, iid, out);
  }
  HRESULT LockScanner(LONG, LONG*, DWORD) override { return S_OK; }
  HRESULT UnlockScanner(LONG*) override { return S_OK; }
  HRESULT Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return S_OK; }
  HRESULT Read(BSTR, BSTR, LONG) override { return S_OK; }
};

TEST(DispatchByTable, AnswersNoTypeInformation) {
  CComPtr<ITestScanner> scanner;
  ASSERT_EQ(pal::com::ComObject<TableOnlyScanner>::create(nullptr, pal::com::uuid_of<ITestScanner>(),
                                                          reinterpret_cast<void**>(&scanner)),
            S_OK);
  // Starts at 7, so that reading 0 shows the call wrote it.
  UINT count = 7;
  EXPECT_EQ(scanner->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(scanner->GetTypeInfoCount(nullptr), E_POINTER);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(scanner->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(scanner->Invoke(0, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  // Asks the object for IDispatch, although its own interface list names only ITestScanner.
  CComQIPtr<IDispatch> dispatch(scanner);
  EXPECT_TRUE(dispatch);
}

TEST(ClassFactory, CreatesObjectsAndCountsServerLocks) {
  // Declared before the factory, which is given its address; locals are destroyed in reverse
  // order, so the locks outlast the factory.
  pal::com::ModuleLocks locks;
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(pal::com::ClassFactory::create(create_sample, &locks, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<ISample> sample;
  ASSERT_EQ(factory->CreateInstance(nullptr, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&sample)), S_OK);
  LONG value = 0;
  EXPECT_EQ(sample->Value(&value), S_OK);
  // 7 is what Sample::Value writes, so the factory made the right object.
  EXPECT_EQ(value, 7);
  factory->LockServer(TRUE);
  EXPECT_EQ(locks.GetLockCount(), 1);
  factory->LockServer(FALSE);
  EXPECT_EQ(locks.GetLockCount(), 0);
}

TEST(CComPtr, FillingAnUsedHolderReleasesTheOldReference) {
  CComPtr<ISample> a;
  ASSERT_EQ(create_sample(nullptr, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&a)), S_OK);
  EXPECT_EQ(g_alive, 1);
  CComPtr<ISample> b;
  ASSERT_EQ(create_sample(nullptr, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(g_alive, 2);
  // Refilling through & releases what a held.
  ASSERT_EQ(b->QueryInterface(pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&a)), S_OK);
  EXPECT_EQ(g_alive, 1);
  CComQIPtr<ISample> c(static_cast<IUnknown*>(b.p));
  EXPECT_TRUE(c.IsEqualObject(a));
  // Moving hands over b's reference and drops the one a had, leaving b empty. Two references
  // remain, in a and c, and the object ends when both are released.
  a = std::move(b);
  EXPECT_TRUE(!b);
  a.Release();
  c.Release();
  EXPECT_EQ(g_alive, 0);
}

class Container final : public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IConnectionPointContainer) {
      *out = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    // The container has a single connection point, for ISink; any other interface is reported as
    // having no connection.
    if (iid != point.iid()) return CONNECT_E_NOCONNECTION;
    *out = &point;
    // The caller receives a counted pointer and owes a Release.
    point.AddRef();
    return S_OK;
  }
  ULONG refs = 1;
  // Declared after refs, so the count is already set when the point is given the container's
  // address.
  pal::com::ConnectionPoint point{this, pal::com::uuid_of<ISink>()};
};

class Sink final : public ISink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == pal::com::uuid_of<ISink>()) {
      *out = static_cast<ISink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Fired(LONG value) override {
    last = value;
    return S_OK;
  }
  ULONG refs = 1;
  LONG last = 0;
};

// Advising takes one reference on the sink, from 1 to 2, and unadvising gives it back. The cookie
// names the connection and stops working after its first use.
TEST(ConnectionPoint, AdvisedSinksAreFiredUntilUnadvised) {
  Container container;
  Sink sink;
  DWORD cookie = 0;
  ASSERT_EQ(AtlAdvise(&container, &sink, pal::com::uuid_of<ISink>(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.refs, 2u);
  // The test fires the event itself by walking the list. The cast holds because Sink answers both
  // of its interfaces with its ISink pointer.
  for (auto& s : container.point.sinks()) static_cast<ISink*>(s.p)->Fired(5);
  EXPECT_EQ(sink.last, 5);
  EXPECT_EQ(AtlUnadvise(&container, pal::com::uuid_of<ISink>(), cookie), S_OK);
  EXPECT_EQ(AtlUnadvise(&container, pal::com::uuid_of<ISink>(), cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_TRUE(container.point.sinks().empty());

  // A sink without the connection's interface is refused.
  Outer not_a_sink;
  // Two different refusals: here the point exists but the sink lacks its interface, while in the
  // next line the sink is fine but the container has no point for ISample.
  EXPECT_EQ(AtlAdvise(&container, &not_a_sink, pal::com::uuid_of<ISink>(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(AtlAdvise(&container, &sink, pal::com::uuid_of<ISample>(), &cookie), CONNECT_E_NOCONNECTION);
  // Neither the successful connection nor the refused ones may leave a reference on the container.
  EXPECT_EQ(container.refs, 1u);
}

using GlobalTable = comtest::ComTest;

TEST_F(GlobalTable, AnotherThreadGetsTheRegisteredInterface) {
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(git.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComPtr<ISample> sample;
  ASSERT_EQ(create_sample(nullptr, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&sample)), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(sample, pal::com::uuid_of<ISample>(), &cookie), S_OK);
  // Gives up the test's own reference, so that from here on only the table keeps the object alive.
  sample.Release();
  EXPECT_EQ(g_alive, 1);  // the table holds it

  // Stays 0 if the other thread cannot fetch the interface, so the check after join reports that
  // failure too.
  LONG value = 0;
  std::thread other([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<ISample> got;
    if (SUCCEEDED(git->GetInterfaceFromGlobal(cookie, pal::com::uuid_of<ISample>(), reinterpret_cast<void**>(&got))))
      got->Value(&value);
    // Released by hand, because the holder's destructor would run only at the end of the block,
    // after CoUninitialize has left the apartment.
    got.Release();
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(value, 7);
  // Drops the table's reference, which is the last one, so the object ends here. The cookie is
  // then refused for both revoking and fetching.
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG);
}

}  // namespace
