#include "portrait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_LINEAR
#include <stb_image.h>

namespace sumbra::test {

std::optional<Scene> read_jpeg(const char* path) {
  int width = 0, height = 0;
  const std::shared_ptr<uint8_t> rgb(stbi_load(path, &width, &height, nullptr, 3), stbi_image_free);
  if (!rgb) return std::nullopt;
  return Scene{width, height, [rgb, width](int x, int y) {
                 const uint8_t* pixel = rgb.get() + 3 * (y * width + x);
                 return Bgr{pixel[2], pixel[1], pixel[0]};
               }};
}

const Scene& portrait() {
  static const std::optional<Scene> scene = read_jpeg(SUMBRA_PORTRAIT);
  if (!scene) {
    std::fprintf(stderr, "Cannot read %s (Debian: python-matplotlib-data)\n", SUMBRA_PORTRAIT);
    std::exit(EXIT_FAILURE);
  }
  return *scene;
}

}  // namespace sumbra::test
