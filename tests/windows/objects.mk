# Prints the objects that Makevars.win builds, so that the cross build
# compiles exactly those: make -f Makevars.win -f objects.mk objects
objects:
	@echo $(OBJECTS)
