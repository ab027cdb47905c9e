#include "portrait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_LINEAR
#include <stb_image.h>

namespace sumbra::test {

const Scene& portrait() {
  static const Scene scene = [] {
    int width = 0, height = 0;
    const std::shared_ptr<uint8_t> rgb(stbi_load(SUMBRA_PORTRAIT, &width, &height, nullptr, 3),
                                       stbi_image_free);
    if (!rgb) {
      std::fprintf(stderr, "Cannot read %s (Debian: python-matplotlib-data)\n", SUMBRA_PORTRAIT);
      std::exit(EXIT_FAILURE);
    }
    return Scene{width, height, [rgb, width](int x, int y) {
                   const uint8_t* pixel = rgb.get() + 3 * (y * width + x);
                   return Bgr{pixel[2], pixel[1], pixel[0]};
                 }};
  }();
  return scene;
}

}  // namespace sumbra::test
