export interface VocabularyPreset {
  id: string;
  label: string;
  terms: readonly string[];
}

const list = (terms: string) => terms.split(", ");

export const vocabularyPresets: readonly VocabularyPreset[] = [
  {
    id: "medical",
    label: "Medical",
    terms: list(
      "hypertension, tachycardia, bradycardia, dyspnea, auscultation, bilateral, erythema, edema, pruritus, hepatomegaly, metformin, lisinopril, atorvastatin, amlodipine, omeprazole, ibuprofen, amoxicillin, prednisone, levothyroxine, gabapentin, HbA1c, CBC, BMP, ECG, MRI, CT, PRN, BID, TID, QID, mg, mcg, SOAP, differential diagnosis, follow-up, referral",
    ),
  },
  {
    id: "veterinary",
    label: "Veterinary",
    terms: list(
      "canine, feline, spayed, neutered, intact, signalment, BCS, TPR, CRT, mucous membranes, pyoderma, otitis externa, dermatitis, pancreatitis, gastroenteritis, parvovirus, leptospirosis, heartworm, FeLV, FIV, carprofen, meloxicam, gabapentin, cerenia, metronidazole, cephalexin, apoquel, dexmedetomidine, propofol, isoflurane, subcutaneous, intramuscular, dental prophylaxis, recheck, euthanasia",
    ),
  },
  {
    id: "dental",
    label: "Dental",
    terms: list(
      "occlusal, buccal, lingual, mesial, distal, periodontal, gingivitis, caries, composite, amalgam, crown, veneer, root canal, endodontic, prophylaxis, scaling, bitewing, panoramic, articaine, lidocaine, epinephrine, molar, premolar, incisor, canine, quadrant, pocket depth, bleeding on probing",
    ),
  },
  {
    id: "therapy",
    label: "Therapy and counselling",
    terms: list(
      "affect, presenting problem, psychoeducation, cognitive restructuring, exposure, grounding, mindfulness, rapport, transference, boundaries, coping strategies, safety plan, suicidal ideation, self-harm, anxiety, depression, PTSD, OCD, ADHD, CBT, DBT, EMDR, ACT, treatment plan, homework, session, DAP, BIRP",
    ),
  },
  {
    id: "legal",
    label: "Legal",
    terms: list(
      "plaintiff, defendant, claimant, respondent, affidavit, deposition, discovery, subpoena, injunction, indemnification, liability, negligence, tort, statute of limitations, jurisdiction, arbitration, mediation, counsel, hereinafter, whereas, pursuant to, notwithstanding, force majeure, consideration, breach, remedy, damages, estoppel, prima facie, pro bono, voir dire",
    ),
  },
  {
    id: "finance",
    label: "Finance and accounting",
    terms: list(
      "accrual, amortisation, depreciation, EBITDA, receivables, payables, reconciliation, ledger, journal entry, balance sheet, cash flow, fiscal year, invoice, VAT, GST, withholding, capital expenditure, OPEX, CAPEX, IFRS, GAAP, audit, variance, forecast, budget, margin, liquidity, solvency, escrow, dividend",
    ),
  },
  {
    id: "software",
    label: "Software and coding",
    terms: list(
      "repository, commit, pull request, merge conflict, branch, deploy, rollback, endpoint, API, JSON, YAML, SQL, Postgres, Redis, Kubernetes, Docker, TypeScript, Rust, Python, async, await, middleware, webhook, OAuth, JWT, latency, throughput, regression, refactor, unit test, CI, CD, camelCase, snake_case, backtick, semicolon, open paren, close paren, curly brace",
    ),
  },
  {
    id: "hr",
    label: "HR and people",
    terms: list(
      "grievance, disciplinary, investigation, complainant, respondent, witness, allegation, harassment, misconduct, performance improvement plan, PIP, probation, onboarding, offboarding, works council, Betriebsrat, GDPR, DSGVO, confidentiality, duty of care, reasonable adjustment, constructive dismissal, redundancy, settlement agreement, exit interview, headcount, attrition",
    ),
  },
  {
    id: "journalism",
    label: "Journalism",
    terms: list(
      "on the record, off the record, on background, embargo, byline, dateline, lede, nut graf, attribution, source, op-ed, wire, AP style, fact-check, correction, editor, deadline, interview, quote, verbatim, FOIA, press release, briefing, spokesperson",
    ),
  },
];
