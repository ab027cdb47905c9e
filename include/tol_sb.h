/* Sumbra: the age and gender of faces in a picture or a camera frame.
 *
 * The library finds no faces. The host hands it an image and up to ten boxes from its own face detector:
 *
 *     TOL_SB_Handle handle;
 *     TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE);
 *     TOL_SB_Process(handle, &image, &faces, &result);   (any number of times)
 *     TOL_SB_Uninit(&handle);
 *
 * Ownership. The host owns every record and every pixel; the library keeps no pointer to them beyond the
 * call. A context takes its 20 MiB in TOL_SB_Init and gives them back in TOL_SB_Uninit.
 *
 * Threads. All work on a frame is done on the calling thread. A handle is used by one thread at a time;
 * different handles are independent.
 *
 * The hold. While consecutive calls carry exactly one face, the result of the call before is repeated, up
 * to four times; after that every call reports its own result until the face's id changes. In image mode a
 * new id reports its own result first, so GIVE EACH STILL PICTURE A NEW ID. In preview mode the hold carries
 * on across a change of id, where it bridges the warm-up. An entry without a result is never repeated.
 *
 * The edge. A face may reach a little beyond the image, and twice as far when the face before it was
 * accepted; in image mode only a face of the same id counts, so that each still is judged on its own.
 *
 * The warm-up (preview mode only). A new id reports each frame's own estimate with both confidences 0 until
 * five frames had a gender confidence of at least 0.75. From then on age and gender are smoothed from frame
 * to frame. That state is kept in one of 50 slots for the life of the context: ids that agree modulo 50
 * share a slot, and a face that returns carries on where it left off.
 */
#ifndef TOL_SB_H
#define TOL_SB_H

#include <stdint.h>

#if defined(__GNUC__)
#define TOL_SB_API __attribute__((visibility("default")))
#else
#define TOL_SB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { TOL_SB_MAX_FACES = 10 };

typedef void* TOL_SB_Handle;

/* One of the codes below. Should a network fail, the inference engine's own code is passed on instead. */
typedef int64_t TOL_SB_Status;
enum {
  TOL_SB_OK = 0,
  TOL_SB_ERR_NOT_READY = 1,     /* preview mode: the set-up has not finished yet, or has failed */
  TOL_SB_ERR_INVALID_PARAM = 2, /* a null pointer, or a record that breaks the rules given below */
  TOL_SB_ERR_NO_MEMORY = 4,
  VEK_NOT_FOUND = 0xF008 /* a face reaches too far out of the image to be measured; the whole frame fails */
};

typedef int32_t TOL_SB_Mode;
enum {
  TOL_SB_MODE_IMAGE = 0,  /* still pictures: ready when TOL_SB_Init returns; no warm-up, no smoothing */
  TOL_SB_MODE_PREVIEW = 1 /* video: set up on a thread of its own. Any value but 0 means this mode. */
};

/* With w the width and c = (w + 1) / 2, the planes and their least pitches in bytes. The chroma planes of
 * the 4:2:0 formats have (height + 1) / 2 rows. The last row of a plane needs no padding. */
typedef uint32_t TOL_SB_PixelFormat;
enum {
  TOL_SB_FORMAT_BGR24 = 0x201, /* B G R: 3w */
  TOL_SB_FORMAT_YUYV = 0x501,  /* Y0 U Y1 V: 4c */
  TOL_SB_FORMAT_UYVY = 0x503,  /* U Y0 V Y1: 4c. Only the luma is used. */
  TOL_SB_FORMAT_I420 = 0x601,  /* Y: w; U: c; V: c */
  TOL_SB_FORMAT_YV12 = 0x605,  /* Y: w; V: c; U: c */
  TOL_SB_FORMAT_GRAY = 0x701,  /* Y: w */
  TOL_SB_FORMAT_NV12 = 0x801,  /* Y: w; U V pairs: 2c */
  TOL_SB_FORMAT_NV21 = 0x802   /* Y: w; V U pairs: 2c */
};

typedef struct TOL_SB_Image {
  TOL_SB_PixelFormat format;
  int32_t width; /* both at least 2 */
  int32_t height;
  const uint8_t* planes[4]; /* those that the format does not use are ignored */
  int32_t pitches[4];
} TOL_SB_Image;

/* How far the face is turned counter-clockwise in the image. Image mode refuses the code 0; any other code
 * that is not listed counts as upright. */
typedef int32_t TOL_SB_Orientation;
enum {
  TOL_SB_ORIENT_0 = 1,   /* upright */
  TOL_SB_ORIENT_90 = 2,  /* the chin points to the right */
  TOL_SB_ORIENT_270 = 3, /* the chin points to the left */
  TOL_SB_ORIENT_180 = 4, /* the chin points up */
  /* These count as the nearest quarter turn. */
  TOL_SB_ORIENT_30 = 5,
  TOL_SB_ORIENT_60 = 6,
  TOL_SB_ORIENT_120 = 7,
  TOL_SB_ORIENT_150 = 8,
  TOL_SB_ORIENT_210 = 9,
  TOL_SB_ORIENT_240 = 10,
  TOL_SB_ORIENT_300 = 11,
  TOL_SB_ORIENT_330 = 12
};

/* A face from forehead to chin, in pixels: right - left wide and bottom - top high. A box whose short side
 * is not above half its long side gets no result. Any other must be more than 4 pixels each way. */
typedef struct TOL_SB_Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} TOL_SB_Rect;

typedef struct TOL_SB_FaceList {
  int32_t faceCount; /* 0 to TOL_SB_MAX_FACES */
  TOL_SB_Rect faceRects[TOL_SB_MAX_FACES];
  TOL_SB_Orientation faceOrients[TOL_SB_MAX_FACES];
  int32_t faceIds[TOL_SB_MAX_FACES]; /* the host's tracking ids, from 0 up: see the hold and the warm-up */
} TOL_SB_FaceList;

/* Entry i describes faceRects[i]. A face without a result has age -1, gender -1 and confidences 0. */
typedef struct TOL_SB_Result {
  int32_t ages[TOL_SB_MAX_FACES];         /* years, 1 to 80 */
  float ageConfidences[TOL_SB_MAX_FACES]; /* 0 to 1: highest in the middle of an age class */
  int32_t genders[TOL_SB_MAX_FACES];      /* 0 female, 1 male */
  float genderConfidences[TOL_SB_MAX_FACES];
  int32_t resultCount; /* faceCount, or 0 when the frame failed */
} TOL_SB_Result;

typedef struct TOL_SB_Version {
  int64_t major;
  int64_t minor;
  int64_t build;
  int64_t revision;
  const char* versionText;
  const char* buildDate;
  const char* rightsNotice;
} TOL_SB_Version;

typedef void (*TOL_SB_Callback)(void* userData);

/* Creates a context. After a failure *out is null and nothing needs to be released. */
TOL_SB_API TOL_SB_Status TOL_SB_Init(TOL_SB_Handle* out, TOL_SB_Mode mode);

/* Releases a context, after waiting for a set-up in progress, and clears *inOut. Null is accepted for the
 * pointer and for the handle. Always TOL_SB_OK. */
TOL_SB_API TOL_SB_Status TOL_SB_Uninit(TOL_SB_Handle* inOut);

/* Estimates the faces of one image. One face that fails, fails the frame; the context stays usable. */
TOL_SB_API TOL_SB_Status TOL_SB_Process(TOL_SB_Handle handle, const TOL_SB_Image* image,
                                        const TOL_SB_FaceList* faces, TOL_SB_Result* result);

/* Records a callback, which this version never calls. Always TOL_SB_OK. */
TOL_SB_API TOL_SB_Status TOL_SB_SetCallback(TOL_SB_Handle handle, TOL_SB_Callback callback, void* userData);

/* A static record, never null. */
TOL_SB_API const TOL_SB_Version* TOL_SB_GetVersion(void);

/* Always TOL_SB_OK. */
TOL_SB_API TOL_SB_Status TOL_SB_GetVersionStatus(void);

#ifdef __cplusplus
}
#endif

#endif /* TOL_SB_H */
