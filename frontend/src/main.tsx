import { createRoot } from "react-dom/client";
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/palette.css";
import "./styles/components.css";
import { faceFor, prepareDocument } from "./app/faces";
import { windowLabel } from "./lib/bridge";

const label = windowLabel();
prepareDocument(label);
createRoot(document.getElementById("root")!).render(faceFor(label));
