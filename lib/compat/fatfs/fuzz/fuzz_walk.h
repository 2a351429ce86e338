// Mounts the volumes of an image and uses every call on them, within fixed bounds.
#pragma once

namespace fat_fuzz {
void exercise_image();
}
