// The six exported functions, and the life of a context.
#include <pthread.h>

#include <utility>

#include "pipeline/context.h"
#include "pipeline/pool.h"
#include "tol_sb.h"

namespace sumbra {
namespace {

// 20 * 1048576 = 20971520 bytes, taken in one piece for the memory manager. The context itself
// comes from the process heap.
constexpr size_t kPoolBytes = 20 << 20;

constexpr TOL_SB_Version kVersion = {
    .major = 1,
    .minor = 0,
    .build = 12523,
    .revision = 53,
    .versionText = "Tolvane_Sumbra_1.0.125235279.53_#22388-12-B21049-R18975",
    .buildDate = "09/22/2022",
    .rightsNotice = "Copyright 2022 Tolvane. All rights reserved.",
};

// Nothing is checked here, so callers must turn away a null handle first.
TOL_SB_Context& context_of(TOL_SB_Handle handle) { return *static_cast<TOL_SB_Context*>(handle); }

// ready is stored last, with release order: a thread that reads it as true with acquire order also
// sees the finished engine.
TOL_SB_Status build_engine(TOL_SB_Context& context) {
  SB_TRY(ZUMO_Orsenna_Init(context.manager, &context.engine));
  context.ready.store(true, std::memory_order_release);
  return TOL_SB_OK;
}

// A failure has nobody to be reported to: the context just never becomes ready.
void* sbInitThreadProc(void* context) {
  build_engine(context_of(context));
  return nullptr;
}

// Returns at the first failure without cleaning up. What was obtained is already recorded in the
// context, where destroy finds it.
TOL_SB_Status set_up(TOL_SB_Context& context, TOL_SB_Mode mode) {
  context.mode = mode;
  context.pool = KMemAlloc(kProcessHeap, kPoolBytes);
  if (!context.pool) return TOL_SB_ERR_NO_MEMORY;
  context.manager = KMemMgrCreate(context.pool, kPoolBytes);
  if (!context.manager) return TOL_SB_ERR_NO_MEMORY;
  // Image mode builds the engine before returning, so the caller learns of an error. Other modes
  // return while the thread may still be at work.
  if (mode == TOL_SB_MODE_IMAGE) return build_engine(context);

  pthread_t thread;
  if (pthread_create(&thread, nullptr, sbInitThreadProc, &context) != 0) return TOL_SB_ERR_NO_MEMORY;
  context.set_up_thread = thread;
  return TOL_SB_OK;
}

void destroy(TOL_SB_Context* context) {
  context->ready.store(false, std::memory_order_relaxed);
  // The thread uses the manager and writes the engine, so it must end before either goes. The rest
  // is torn down in reverse order of creation.
  if (context->set_up_thread) pthread_join(*context->set_up_thread, nullptr);
  if (context->engine) ZUMO_Orsenna_Uninit(context->manager, &context->engine);
  if (context->manager) KMemMgrDestroy(context->manager);
  release(kProcessHeap, context->pool);
  release(kProcessHeap, context);
}

}  // namespace
}  // namespace sumbra

using namespace sumbra;

TOL_SB_Status TOL_SB_Init(TOL_SB_Handle* out, TOL_SB_Mode mode) {
  if (!out) return TOL_SB_ERR_INVALID_PARAM;
  *out = allocate<TOL_SB_Context>(kProcessHeap);
  if (!*out) return TOL_SB_ERR_NO_MEMORY;
  const TOL_SB_Status status = set_up(context_of(*out), mode);
  // Also resets *out to null, so a failed call leaves no dangling handle.
  if (status != TOL_SB_OK) TOL_SB_Uninit(out);
  return status;
}

TOL_SB_Status TOL_SB_Uninit(TOL_SB_Handle* inOut) {
  // The handle is cleared before the context goes, so a second call with the same variable does
  // nothing.
  if (inOut && *inOut) destroy(&context_of(std::exchange(*inOut, nullptr)));
  return TOL_SB_OK;
}

TOL_SB_Status TOL_SB_Process(TOL_SB_Handle handle, const TOL_SB_Image* image, const TOL_SB_FaceList* faces,
                             TOL_SB_Result* result) {
  if (!handle || !image || !faces || !result) return TOL_SB_ERR_INVALID_PARAM;
  TOL_SB_Context& context = context_of(handle);
  // Processing works on the context's copy of the list, which the next call overwrites; calls on
  // one handle must therefore not overlap.
  context.faces = *faces;
  return sbProcessFaces(context, *image, context.faces, *result);
}

TOL_SB_Status TOL_SB_SetCallback(TOL_SB_Handle handle, TOL_SB_Callback callback, void* userData) {
  if (handle) {
    context_of(handle).callback = callback;
    context_of(handle).user_data = userData;
  }
  return TOL_SB_OK;
}

const TOL_SB_Version* TOL_SB_GetVersion() { return &kVersion; }

TOL_SB_Status TOL_SB_GetVersionStatus() { return TOL_SB_OK; }
