// The built-in dynamic names that the resolver fills in at send time, in the resolver's own
// order and with its descriptions; the examples are what a person sees on the hover card.
export interface DynamicVariable {
  name: string;
  description: string;
  example: string;
}

/** The domain the resolver's random addresses use. */
export const EXAMPLE_DOMAIN = 'example.com';

export const DYNAMIC_VARIABLES: readonly DynamicVariable[] = [
  { name: '$guid', description: 'A random UUID v4', example: '6f1c2a9e-4b7d-4e0a-9c35-2d8b1f7e5a10' },
  { name: '$randomUUID', description: 'A random UUID v4', example: 'b3e0d4c2-91a7-4f6e-8d2b-7c5a0e9f1d36' },
  { name: '$timestamp', description: 'Current Unix time in seconds', example: '1793352013' },
  { name: '$isoTimestamp', description: 'Current time in ISO 8601 (UTC)', example: '2026-10-30T09:20:13.123Z' },
  { name: '$randomInt', description: 'A random integer from 0 to 1000', example: '472' },
  { name: '$randomBoolean', description: 'true or false', example: 'true' },
  { name: '$randomAlphaNumeric', description: 'One random letter or digit', example: 'k' },
  { name: '$randomFirstName', description: 'A random first name', example: 'Mia' },
  { name: '$randomLastName', description: 'A random last name', example: 'Garcia' },
  { name: '$randomFullName', description: 'A random first and last name', example: 'Kenji Rossi' },
  { name: '$randomUserName', description: 'A random user name', example: 'linh.silva42' },
  { name: '$randomEmail', description: `A random email address at ${EXAMPLE_DOMAIN}`, example: `noah.kim7@${EXAMPLE_DOMAIN}` },
  { name: '$randomPhoneNumber', description: 'A random phone number', example: '415-302-8841' },
  { name: '$randomIP', description: 'A random IPv4 address', example: '93.184.21.7' },
  { name: '$randomColor', description: 'A random color name', example: 'teal' },
  { name: '$randomHexColor', description: 'A random hex color', example: '#3a7bd5' },
  { name: '$randomWord', description: 'A random word', example: 'lantern' },
  { name: '$randomCity', description: 'A random city', example: 'Lisbon' },
];

const BY_NAME = new Map(DYNAMIC_VARIABLES.map((d) => [d.name, d]));

export function dynamicVariable(name: string): DynamicVariable | undefined {
  return BY_NAME.get(name);
}
