class PDFObjRef:
    """An indirect reference: the owning document (or None), the object number
    and the generation number."""

    def __init__(self, doc, objid, genno=None):
        self.doc = doc
        self.objid = objid
        self.genno = genno

    def __repr__(self):
        return "<PDFObjRef:%d>" % (self.objid,)

    def resolve(self, default=None):
        if self.doc is None:
            return default
        try:
            return self.doc.getobj(self.objid)
        except Exception:
            return default
