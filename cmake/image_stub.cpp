// An image is made of its libraries alone; this unit only gives the shared object a source.
