// The leak scanner's findings and what a collection scan is for.
import type { Collection } from './types';

/** What a collection scan is for. */
export type LeakScope = { kind: 'git' } | { kind: 'export' } | { kind: 'docs'; hideSecrets: boolean; includeExamples: boolean };

export type Severity = 'high' | 'medium';

/** Where a collection finding's value sits in its owner, as the core names it. */
export type FieldRef =
  | { kind: 'url' | 'body' | 'graphqlVariables' | 'grpc' | 'ws' | 'description' }
  | { kind: 'param' | 'header' | 'form' | 'exampleBody' | 'exampleRequestBody' | 'wsSaved' | 'grpcSaved' | 'assertion' | 'variable'; index: number }
  | { kind: 'auth'; name: string }
  | { kind: 'exampleHeader'; index: number; header: number };

/** A finding of a collection scan: it carries its owner, place, field and the value itself. */
export interface LeakFinding {
  id: string;
  rule: string;
  label: string;
  severity: Severity;
  ownerKind: 'request' | 'folder' | 'collection';
  ownerId: string;
  ownerName: string;
  place: string;
  field: FieldRef;
  masked: string;
  value: string;
}

/** A finding of a free-text scan: no owner and no value, only the masked preview. */
export interface TextFinding {
  id: string;
  rule: string;
  label: string;
  severity: Severity;
  masked: string;
}

/** What the leak guard's dialog says before a collection or a text leaves the program. */
export interface GuardOptions {
  title: string;
  /** Completes "would leak", as in "in the .http file". */
  when: string;
  continueLabel?: string;
  fixLabel?: string;
  /** Opens the dialog even without findings. */
  always?: boolean;
}

/** The leak guard as flows outside it use it: the collection to go on with, or null to stop. */
export interface CollectionGuard {
  guardCollection(collectionId: string, scope: LeakScope, options: GuardOptions): Promise<Collection | null>;
}
