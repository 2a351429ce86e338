// An image is made of its libraries alone; this unit gives the shared object a source and the
// mark by which the simulator tells images from other loaded objects (it restores their
// statics for every new world).
extern "C" __attribute__((used)) const char vesk_sim_image_marker[] = "vesk image";
