/* Prints the age and gender of the upright faces in a JPEG or PNG picture. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <tol_sb.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#include <stb_image.h>

/* Reads exactly four numbers, as in 10,20,110,140, and returns 0 for anything else. On failure the
   box may be partly written. */
static int parse_box(const char* text, TOL_SB_Rect* box) {
  int32_t* const edges[] = {&box->left, &box->top, &box->right, &box->bottom};
  for (int i = 0; i < 4; ++i) {
    char* end;
    errno = 0;
    const long value = strtol(text, &end, 10);
    /* Rejects a missing number, a wrong separator, text after the fourth number, a value too large
       for long, and one that fits long but not 32 bits. */
    if (end == text || *end != (i < 3 ? ',' : '\0') || errno || value != (int32_t)value) return 0;
    *edges[i] = (int32_t)value;
    text = end + 1;
  }
  /* An empty or reversed box is refused here, before the library sees it. */
  return box->left < box->right && box->top < box->bottom;
}

/* The caller frees planes[0], which is null if the picture cannot be read. */
static TOL_SB_Image load_bgr(const char* path) {
  int width = 0, height = 0;
  /* The 3 asks for three channels whatever the file holds, so grey pictures and those with
     transparency arrive as RGB too. */
  uint8_t* pixels = stbi_load(path, &width, &height, NULL, 3);
  /* Swaps red and blue in place, since the decoder delivers RGB. A null picture skips the loop,
     and the cast makes the byte count a size_t product. */
  for (size_t i = 0; pixels && i < (size_t)width * height * 3; i += 3) {
    const uint8_t red = pixels[i];
    pixels[i] = pixels[i + 2];
    pixels[i + 2] = red;
  }
  /* The decoder leaves no padding between rows, so the pitch is exactly three bytes a pixel. */
  return (TOL_SB_Image){TOL_SB_FORMAT_BGR24, width, height, {pixels}, {3 * width}};
}

/* The words fit this program's own calls: its pointers are never null, so an invalid parameter
   points to the sizes. Codes passed on from the inference engine end in the default. */
static const char* describe(TOL_SB_Status status) {
  switch (status) {
    case TOL_SB_ERR_INVALID_PARAM: return "the picture or a box is too small";
    case TOL_SB_ERR_NO_MEMORY: return "out of memory";
    case VEK_NOT_FOUND: return "a face does not lie inside the picture";
    default: return "the library failed";
  }
}

int main(int argc, char** argv) {
  /* The program name and the picture are not boxes. Without arguments the count is -1, which the
     check below catches. */
  TOL_SB_FaceList faces = {.faceCount = argc - 2};
  if (faces.faceCount < 1 || faces.faceCount > TOL_SB_MAX_FACES) {
    fprintf(stderr, "usage: estimate PICTURE LEFT,TOP,RIGHT,BOTTOM...\n");
    fprintf(stderr, "Give one to ten boxes, in pixels, each around a face from forehead to chin.\n");
    return 2;
  }
  /* All boxes are checked before the picture is decoded, so returning here leaves nothing to free. */
  for (int i = 0; i < faces.faceCount; ++i) {
    if (!parse_box(argv[2 + i], &faces.faceRects[i])) {
      fprintf(stderr, "estimate: '%s' is not a box LEFT,TOP,RIGHT,BOTTOM\n", argv[2 + i]);
      return 2;
    }
    faces.faceOrients[i] = TOL_SB_ORIENT_0;
    faces.faceIds[i] = i;
  }
  const TOL_SB_Image image = load_bgr(argv[1]);
  if (!image.planes[0]) {
    fprintf(stderr, "estimate: cannot read %s as a JPEG or PNG: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }

  TOL_SB_Handle handle;
  TOL_SB_Result result = {.resultCount = 0};
  TOL_SB_Status status = TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE);
  if (status == TOL_SB_OK) status = TOL_SB_Process(handle, &image, &faces, &result);
  /* This also runs after a failed TOL_SB_Init, which leaves the handle null, and null is accepted.
     The pixels are freed next, as the library keeps no pointer to them after the call. */
  TOL_SB_Uninit(&handle);
  stbi_image_free((void*)image.planes[0]);
  if (status != TOL_SB_OK) {
    fprintf(stderr, "estimate: %s (status %#llx)\n", describe(status), (unsigned long long)status);
    return 1;
  }

  for (int i = 0; i < result.resultCount; ++i) {
    /* A negative age marks a face without a result, while the others in the same picture may still
       have one. Entries follow the order of the boxes and are numbered from 1. */
    if (result.ages[i] < 0) {
      printf("face %d: no result; its box is too far from square\n", i + 1);
    } else {
      printf("face %d: age %d (confidence %.2f), %s (confidence %.2f)\n", i + 1, result.ages[i],
             result.ageConfidences[i], result.genders[i] ? "male" : "female", result.genderConfidences[i]);
    }
  }
  return 0;
}
