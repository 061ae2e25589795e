/*
 * Supplies the model name, service class texts and file names that the forwarding code of
 * CKPXHALScannerInProc works from, and holds one module lock per living object.
 */
#include "hal/inproc/inproc_module.h"

#include "hal/service/public/kpxhal_classes.h"

CKPXHALFV7310InProc::CKPXHALFV7310InProc() {
  m_modelName = L"FV7310";
  for (std::size_t n = 0; n < m_serviceClassTexts.size(); ++n)
    m_serviceClassTexts[n] = kpxhal::kHalClasses[n].clsidText;
  m_ownFileName = L"FV7310IP.dll";
  m_panelFileName = L"FV7310CP.dll";
  Locks().Lock();
}

CKPXHALFV7310InProc::~CKPXHALFV7310InProc() { Locks().Unlock(); }

pal::com::ModuleLocks& CKPXHALFV7310InProc::Locks() {
  static pal::com::ModuleLocks locks;
  return locks;
}

