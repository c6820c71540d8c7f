"""For the tests: a square grid mesh of size x size vertices, written as OBJ, whose heights vary,
so that smoothing and decimation have work on it."""


def write_grid(path, size):
    with open(path, "w") as f:
        for y in range(size):
            for x in range(size):
                f.write("v %d %d %g\n" % (x, y, ((7 * x + 13 * y) % 5) * 0.1))
        for y in range(size - 1):
            for x in range(size - 1):
                a = y * size + x + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + size, a + 1, a + size + 1, a + size))
