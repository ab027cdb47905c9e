// What stands behind a handle, and the step that takes one frame through it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "kelcore.h"
#include "pipeline/attribute/engine.h"
#include "pipeline/hold.h"
#include "tol_sb.h"

namespace sumbra {

struct TOL_SB_Context {
  KMemMgr* manager = nullptr;
  void* pool = nullptr;
  ZUMO_Orsenna_Engine* engine = nullptr;  // the set-up thread's until `ready` is set or the thread is joined
  TOL_SB_Callback callback = nullptr;
  void* user_data = nullptr;
  TOL_SB_Mode mode = TOL_SB_MODE_IMAGE;
  TOL_SB_FaceList faces = {};  // the host's list, copied so that it cannot change after it has been checked
  SingleFaceHold hold;
  std::optional<pthread_t> set_up_thread;
  std::atomic<bool> ready = false;  // stored with release order after `engine`
};

TOL_SB_Status sbProcessFaces(TOL_SB_Context& context, const TOL_SB_Image& image, const TOL_SB_FaceList& faces,
                             TOL_SB_Result& result);

// Takes a third of the longer side's excess off its start and two thirds off its end.
TOL_SB_Rect squared(const TOL_SB_Rect& box);

}  // namespace sumbra
