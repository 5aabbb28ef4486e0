// Small decorative illustrations of the features, for the home tiles and the welcome tour.

export type PreviewKind = "dictation" | "read" | "notes" | "studio";

export function FeaturePreview({ kind }: { kind: PreviewKind }) {
  return (
    <div className={`preview preview-${kind}`} aria-hidden="true">
      {kind === "dictation" && (
        <>
          <div className="preview-wave">
            {Array.from({ length: 13 }, (_, i) => (
              <span key={i} style={{ animationDelay: `${i * 70}ms` }} />
            ))}
          </div>
          <div className="preview-typed">
            where your cursor is<span className="preview-caret" />
          </div>
        </>
      )}
      {kind === "read" && (
        <>
          <span className="preview-play">▶</span>
          <div className="preview-lines">
            {[62, 88, 44].map((w) => (
              <span key={w} style={{ width: `${w}%` }} />
            ))}
          </div>
        </>
      )}
      {kind === "notes" && (
        <>
          <div className="preview-bubble ask">what did I decide about pricing?</div>
          <div className="preview-bubble answer">
            <span />
            <span />
            <span />
          </div>
        </>
      )}
      {kind === "studio" && (
        <>
          <div className="preview-rec">
            <span className="preview-dot" /> recording
          </div>
          <div className="preview-turn">
            <b>Ana</b>
            <span style={{ width: "80%" }} />
          </div>
          <div className="preview-turn">
            <b>Tom</b>
            <span style={{ width: "58%" }} />
          </div>
        </>
      )}
    </div>
  );
}
