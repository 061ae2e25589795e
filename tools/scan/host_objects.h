// The scanning host's side of the pipeline that the in-process HAL drives:
// the job object it asks whether the job was cancelled, and the raster-block
// pool (the payload of Produce) whose committed blocks the host takes out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "hal/inproc/public/kpx_host.h"
#include "tools/scan/page_assembler.h"
#include "pal/sharedbuffers/shared_buffers.h"

namespace fvscan {

// The host's job: cancelled once `cancel` is set (Ctrl-C) or Cancel is called.
class HostJob : public pal::com::DispatchByTable<IKPXJob> {
 public:
  explicit HostJob(const std::atomic<bool>* cancel = nullptr) : m_signal(cancel) {}

  // A new job object with one reference.
  static CComPtr<IKPXJob> Make(const std::atomic<bool>* cancel);

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXJob>(this, iid, out);
  }
  HRESULT get_Name(BSTR* pstrName) override;
  HRESULT get_State(LONG* plState) override;
  HRESULT Start() override;
  HRESULT Cancel() override;
  HRESULT get_SheetCount(LONG* plSheets) override;
  HRESULT put_SheetCount(LONG lSheets) override;
  HRESULT get_Cancelled(VARIANT_BOOL* pbCancelled) override;

 private:
  const std::atomic<bool>* m_signal;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_started{false};
  std::atomic<LONG> m_sheets{0};
};

// The block's format from the pool's descriptor of its current block.
std::optional<BlockInfo> BlockInfoFromDescriptor(IRasterBlockDescriptor* descriptor, std::string* error);

// One committed block as the host takes it out of the pool.
struct PoolBlock {
  BlockInfo info;
  std::span<const std::uint8_t> data;
  LONG boundary = 0;
};

class RasterPool {
 public:
  // A pool of `count` blocks of `blockSize` bytes in a new shared buffer.
  HRESULT Create(LONGLONG blockSize, LONG count);

  IRasterBlocks* Payload() const { return m_pool; }
  // The name of the pool's shared buffer.
  const std::wstring& BufferName() const { return m_name; }
  ULONGLONG BufferSize() const { return m_size; }

  // The XML the last Produce handed over (the read's Operation document).
  std::wstring MetaData() const;

  // Hands every committed block, from block 0 in order, to `take`, and frees
  // each; stops after a block that ends a page or the job, at the first free
  // block, at a block that carries the driver's error (which it frees
  // without handing it over), or when `take` answers false. `last` is the boundary of the last
  // block taken (0 when none). False with a message when the pool fails or a
  // block's format cannot be read.
  bool TakeBlocks(const std::function<bool(const PoolBlock&)>& take, LONG& last, std::string* error);

 private:
  CComPtr<IRasterBlocks> m_pool;
  std::wstring m_name;
  ULONGLONG m_size = 0;
};

}  // namespace fvscan
