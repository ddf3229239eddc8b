class PSLiteral:
    """A name literal; `name` holds the name as bytes."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "/%r" % (self.name,)
