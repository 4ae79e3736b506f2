// The description of a gRPC schema as `grpc_describe` answers it: services with their methods
// and example messages, the fields of every message type, and the schema's source files.

export interface MethodDescription {
  name: string;
  /** Full name of the request message type. */
  input: string;
  output: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
  /** An example request message as JSON text. */
  template: string;
}

export interface ServiceDescription {
  /** Full name, with its package. */
  name: string;
  methods: MethodDescription[];
}

export interface FieldDescription {
  /** The JSON name of the field. */
  name: string;
  /** "string", "int64", a message's full name, "enum pkg.E", "map<string, V>". */
  type: string;
  repeated: boolean;
  map: boolean;
  /** Enum value names (of the map's value type for a map). */
  values?: string[];
  /** The message type of the field (of the map's value for a map). */
  message?: string;
  oneof?: string;
}

export interface SchemaDescription {
  services: ServiceDescription[];
  /** Message full name -> its fields in field-number order. */
  messages: Record<string, FieldDescription[]>;
  files: string[];
}
